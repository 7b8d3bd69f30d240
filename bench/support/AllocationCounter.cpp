/*
 * Replaces the program's global allocation and release functions so that requests made through
 * operator new are counted. The throwing, nothrow, array and aligned forms end in one of two
 * helpers, which raise both counts and then ask the C library for memory. The delete forms only
 * give memory back, so the counts never go down: they tell how many requests were made, not how
 * much is live.
 */
#include "bench/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The one process-wide count: replacement allocation functions have nowhere else to keep it.
std::atomic<uint64_t> allocations{0};
// The same count for each thread, for a benchmark that watches one thread among busy others.
thread_local uint64_t threadAllocations = 0;

void* allocate(std::size_t size) {
    // Counted before malloc is tried, so a failed request counts too. Relaxed order is enough
    // because the count guards no other data.
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    // malloc may answer a zero size with null, which operator new would take for failure and
    // throw.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    void* memory = nullptr;
    const std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign wants a power of two that is a multiple of the pointer size: with 8-byte
    // pointers, 4 is raised to 8 and 64 stays 64.
    if (posix_memalign(&memory, align < sizeof(void*) ? sizeof(void*) : align,
                       size == 0 ? 1 : size) != 0) {
        return nullptr;
    }
    return memory;
}

}  // namespace

namespace bench {

uint64_t AllocationCounter::total() {
    return allocations.load(std::memory_order_relaxed);
}

uint64_t AllocationCounter::onThisThread() {
    return threadAllocations;
}

}  // namespace bench

void* operator new(std::size_t size) {
    if (void* memory = allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    // The single-object form does the counting; counting here too would count each array twice.
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* memory = allocateAligned(size, alignment)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
// Memory from posix_memalign goes back through free as malloc's does, so the alignment is not
// needed.
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
