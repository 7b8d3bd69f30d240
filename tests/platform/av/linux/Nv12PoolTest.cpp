#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/av/linux/Nv12Pool.h"
#include "platform/cm/PixelBuffer.h"

namespace {

TEST(Nv12Pool, AHeldImageIsNotHandedOutAgain) {
    av::Nv12Pool pool{2};
    auto held = pool.take(64, 4);
    ASSERT_TRUE(held);
    auto next = pool.take(64, 4);
    ASSERT_TRUE(next);
    EXPECT_NE(next->storageIdentity(), held->storageIdentity());
    EXPECT_EQ(pool.allocations(), 2u);
    EXPECT_FALSE(pool.take(0, 4));
}

// The consumer lets go on a thread of its own and tells the capture side only through a relaxed
// flag, so only the pool's own handover orders the overwrite after the consumer's read.
TEST(Nv12Pool, AnImageReleasedOnAnotherThreadIsHandedOutAgainWithoutAllocating) {
    av::Nv12Pool pool{1};
    auto image = pool.take(64, 4);
    ASSERT_TRUE(image);
    const void* storage = image->storageIdentity();
    std::memset(image->baseAddressOfPlane(0), 7, image->widthOfPlane(0));

    std::atomic<bool> released{false};
    uint8_t seen = 0;
    std::thread consumer([held = std::move(image), &released, &seen]() mutable {
        seen = held->baseAddressOfPlane(0)[0];
        held.reset();
        released.store(true, std::memory_order_relaxed);
    });
    while (!released.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }

    auto again = pool.take(64, 4);
    ASSERT_TRUE(again);
    std::memset(again->baseAddressOfPlane(0), 9, again->widthOfPlane(0));
    consumer.join();
    EXPECT_EQ(again->storageIdentity(), storage);
    EXPECT_EQ(pool.allocations(), 1u);
    EXPECT_EQ(seen, 7);
}

}  // namespace
