#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace holvane {

// The memory of one CameraFrames' retimed copies. Every copy has the same size, so a released
// copy's block is kept and handed to the next one: once as many copies have been made as are
// ever alive at once, delivery takes nothing from the heap. Clients may release their copies on
// any thread, hence the lock. The copies hold the pool, so it lives as long as the last of them.
class CopyPool final : public std::pmr::memory_resource {
  public:
    CopyPool() = default;
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    // Blocks taken from the heap so far.
    std::size_t blocksMade() const;

  private:
    struct FreeBlock {
        FreeBlock* next;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;
    // With mutex_ held: whether a request is served from the pool's own blocks.
    bool pooled(std::size_t bytes, std::size_t alignment) const HOLVANE_REQUIRES(mutex_);

    mutable dispatch::Mutex mutex_;
    std::size_t blockSize_ HOLVANE_GUARDED_BY(mutex_) = 0;  // set by the first request
    std::vector<std::unique_ptr<std::byte[]>> blocks_ HOLVANE_GUARDED_BY(mutex_);
    FreeBlock* free_ HOLVANE_GUARDED_BY(mutex_) = nullptr;  // a list through blocks_
};

}  // namespace holvane
