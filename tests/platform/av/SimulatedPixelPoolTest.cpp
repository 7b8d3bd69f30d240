/*
 * Checks when a pool of painted images may reuse storage: not while someone holds the image, and
 * in place once it is released. Storage identity and the allocation count show which happened, and
 * copies of the luma plane show whether pixels changed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/av/sim/SimulatedPixelPool.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"

namespace {

// Returns a copy, row padding included, so it can still be compared after the image is released or
// repainted.
std::vector<uint8_t> lumaPlane(const cm::PixelBuffer& image) {
    const uint8_t* plane = image.baseAddressOfPlane(0);
    return {plane, plane + image.bytesPerRowOfPlane(0) * image.heightOfPlane(0)};
}

TEST(SimulatedPixelPool, AHeldImageIsNeverRepainted) {
    av::SimulatedPixelPool pool{2};
    auto held = pool.image(cm::pixelFormat420v, 64, 16, {0, {}, "64x16"});
    ASSERT_TRUE(held);
    const auto painted = lumaPlane(*held);

    auto next = pool.image(cm::pixelFormat420v, 64, 16, {1, {}, "64x16"});
    ASSERT_TRUE(next);
    EXPECT_NE(next->storageIdentity(), held->storageIdentity());
    EXPECT_EQ(lumaPlane(*held), painted);
    EXPECT_NE(lumaPlane(*next), painted);
    EXPECT_EQ(pool.allocations(), 2u);
}

// The consumer lets go on a thread of its own and tells the pool only through a relaxed flag, so
// only the pool's own handover orders the repaint after the consumer's reads.
TEST(SimulatedPixelPool, AnImageReleasedOnAnotherThreadIsRepaintedInPlace) {
    // With room for one image, the second request can succeed only by taking over the first one's
    // storage.
    av::SimulatedPixelPool pool{1};
    auto image = pool.image(cm::pixelFormat420v, 64, 16, {0, {}, "64x16"});
    ASSERT_TRUE(image);
    const void* storage = image->storageIdentity();
    const auto first = lumaPlane(*image);

    std::atomic<bool> released{false};
    uint64_t seen = 0;
    std::thread consumer([held = std::move(image), &released, &seen]() mutable {
        const auto row = lumaPlane(*held);
        seen = std::accumulate(row.begin(), row.end(), uint64_t{0});
        // The image must be let go before the flag is raised, or the main thread could ask while
        // it is still held.
        held.reset();
        released.store(true, std::memory_order_relaxed);
    });
    while (!released.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }

    // Asked for before the join on purpose: joining would itself order the consumer's reads before
    // the repaint and hide a missing handover in the pool.
    auto again = pool.image(cm::pixelFormat420v, 64, 16, {1, {}, "64x16"});
    consumer.join();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->storageIdentity(), storage);
    EXPECT_EQ(pool.allocations(), 1u);
    EXPECT_NE(lumaPlane(*again), first);
    EXPECT_EQ(seen, std::accumulate(first.begin(), first.end(), uint64_t{0}));
}

}  // namespace
