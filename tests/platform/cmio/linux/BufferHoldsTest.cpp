#include "platform/cmio/linux/BufferHolds.h"

#include <gtest/gtest.h>
#include <pipewire/stream.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <cstdint>
#include <limits>

namespace {

// One buffer as PipeWire hands it to the node: a header and, unless left out, a busy count.
struct PoolBuffer {
    spa_meta_header header{};
    spa_meta_busy busy{};
    spa_meta metas[2]{};
    spa_buffer buffer{};
    pw_buffer pw{};

    explicit PoolBuffer(uint32_t count, bool withBusy = true) {
        busy.count = count;
        metas[0] = spa_meta{SPA_META_Header, sizeof(header), &header};
        metas[1] = spa_meta{SPA_META_Busy, sizeof(busy), &busy};
        buffer.n_metas = withBusy ? 2 : 1;
        buffer.metas = metas;
        pw.buffer = &buffer;
    }
};

TEST(BufferHoldsTest, ClearingFreesABufferDeadConsumersHeldAndSaysWhereThereIsNoCount) {
    PoolBuffer held(3);  // three consumers died reading it
    EXPECT_TRUE(cmio::BufferHolds::clear(held.pw));
    EXPECT_EQ(held.busy.count, 0u);

    PoolBuffer uncounted(3, false);
    EXPECT_FALSE(cmio::BufferHolds::clear(uncounted.pw));
    EXPECT_EQ(uncounted.busy.count, 3u) << "a meta the buffer does not carry is not written";
}

TEST(BufferHoldsTest, ATakenBufferLeftShortByALateHoldIsCountedRightAndOthersAreLeftAlone) {
    constexpr uint32_t wrapped = std::numeric_limits<uint32_t>::max();
    const struct {
        const char* what;
        uint32_t taken;  // the count once the node's dequeue has added its one
        uint32_t settled;
    } cases[] = {
        {"the node's own hold only", 1, 1},
        {"a late hold taken off before the node took it", 0, 1},
        {"a late hold taken off twice over", wrapped, 1},
        {"a consumer still reading besides", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PoolBuffer buffer(c.taken);
        cmio::BufferHolds::settle(buffer.pw);
        EXPECT_EQ(buffer.busy.count, c.settled);
    }

    // The whole path: a slow consumer, judged gone, still reads the buffer when it is cleared,
    // then gives it back; the node takes it again and gives it to the consumers.
    PoolBuffer buffer(1);
    cmio::BufferHolds::clear(buffer.pw);
    --buffer.busy.count;  // the slow consumer takes its one off: below zero
    ++buffer.busy.count;  // the node's dequeue adds its one
    cmio::BufferHolds::settle(buffer.pw);
    --buffer.busy.count;  // queued to the consumers
    ++buffer.busy.count;  // a consumer reads it
    EXPECT_EQ(buffer.busy.count, 1u) << "the reading consumer's hold keeps the node off it";
}

}  // namespace
