/*
 * Serves equal-sized blocks from a free list and goes to the heap only when that list is empty.
 * Blocks stay owned by blocks_ until the pool itself goes.
 */
#include "extension/core/CopyPool.h"

#include <algorithm>
#include <new>
#include <utility>

namespace holvane {

std::size_t CopyPool::blocksMade() const {
    dispatch::MutexLock lock(mutex_);
    return blocks_.size();
}

// Allocation and release must agree on this answer for the same block; they do because blockSize_
// stays fixed after the first request.
bool CopyPool::pooled(std::size_t bytes, std::size_t alignment) const {
    return bytes <= blockSize_ && alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

void* CopyPool::do_allocate(std::size_t bytes, std::size_t alignment) {
    dispatch::MutexLock lock(mutex_);
    if (blockSize_ == 0) {
        // A free block stores the list link in its own bytes, so it must be large enough for one.
        blockSize_ = std::max(bytes, sizeof(FreeBlock));
    }
    // Nothing but copies is asked of this pool; anything else is served as the heap would.
    if (!pooled(bytes, alignment)) {
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    if (free_ != nullptr) {
        return std::exchange(free_, free_->next);
    }
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(blockSize_));
    return blocks_.back().get();
}

void CopyPool::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
    dispatch::MutexLock lock(mutex_);
    if (!pooled(bytes, alignment)) {
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        return;
    }
    free_ = ::new (block) FreeBlock{free_};
}

bool CopyPool::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
    return this == &other;
}

}  // namespace holvane
