/*
 * Makes sample buffers from given contents and derives copies with new timing from them. A copy is
 * a separate object with its own valid flag, so invalidating the source later leaves it valid, but
 * both point to the same image. The allocator below serves only copies placed in a caller's memory
 * resource.
 */
#include "platform/cm/SampleBuffer.h"

#include <utility>

namespace cm {

namespace {

// Allocates from a memory resource that every copy of the allocator holds, so that a buffer's
// memory outlives whoever gave it: the buffer keeps the resource until its own block is freed.
template <class T>
class SharedResourceAllocator {
  public:
    using value_type = T;

    explicit SharedResourceAllocator(std::shared_ptr<std::pmr::memory_resource> memory)
        : memory_(std::move(memory)) {}
    // allocate_shared rebinds the allocator to its own internal block type, and this conversion
    // carries the same resource over to it.
    template <class U>
    SharedResourceAllocator(const SharedResourceAllocator<U>& other) : memory_(other.memory()) {}

    T* allocate(std::size_t count) {
        return static_cast<T*>(memory_->allocate(count * sizeof(T), alignof(T)));
    }
    void deallocate(T* block, std::size_t count) {
        // A memory resource must get back the size and alignment that were passed to allocate.
        memory_->deallocate(block, count * sizeof(T), alignof(T));
    }
    const std::shared_ptr<std::pmr::memory_resource>& memory() const { return memory_; }

    template <class U>
    bool operator==(const SharedResourceAllocator<U>& other) const {
        return memory_ == other.memory();
    }

  private:
    std::shared_ptr<std::pmr::memory_resource> memory_;
};

}  // namespace

std::shared_ptr<SampleBuffer> SampleBuffer::make(Contents contents) {
    return std::make_shared<SampleBuffer>(Token{}, std::move(contents));
}

SampleBuffer::SampleBuffer(Token, Contents contents) : contents_(std::move(contents)) {}

std::expected<std::shared_ptr<SampleBuffer>, Status> SampleBuffer::createCopyWithNewTiming(
    const std::shared_ptr<SampleBuffer>& buffer, const SampleTimingInfo& timing,
    std::shared_ptr<std::pmr::memory_resource> memory) {
    if (!buffer || !buffer->isValid()) {
        return std::unexpected(Status::invalidParameter());
    }
    if (const auto& failure = buffer->contents_.copyFailure) {
        return std::unexpected(failure->ok() ? Status::unsupportedOperation() : *failure);
    }
    // copyFailure is empty from here on, so the copy can itself be copied.
    Contents contents = buffer->contents_;
    contents.timing = timing;
    if (memory == nullptr) {
        return make(std::move(contents));
    }
    // The object and its reference counts share one block, so a weak pointer left over also keeps
    // the block and the resource alive.
    return std::allocate_shared<SampleBuffer>(
        SharedResourceAllocator<SampleBuffer>(std::move(memory)), Token{}, std::move(contents));
}

}  // namespace cm
