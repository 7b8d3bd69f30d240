/*
 * Checks that NodeFrameLayout copies a two-plane 420v image into a graph buffer at the node's own
 * stride, and refuses buffers or images that do not fit. The layout gives size, stride and
 * chromaOffset for a width and height; fill writes the planes, sets the chunk and returns the
 * bytes of pixels copied, or 0 when it refuses. Memory around the block is preset to 0xee, a value
 * the filled images do not contain, so a stray write shows up.
 */
#include "platform/cmio/linux/NodeFrameLayout.h"

#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"

namespace {

// A buffer as the graph might hand it over: one block of maxsize bytes in a larger memory whose
// tail shows any write beyond it, and a chunk.
struct GraphBuffer {
    std::vector<uint8_t> memory;
    spa_chunk chunk{};
    spa_data data{};
    spa_buffer buffer{};
    bool mapped = true;
    bool withChunk = true;

    // The 64 extra bytes lie beyond maxsize. With blocks at 0 the data pointer is still set, so
    // only n_datas tells that there is no block.
    GraphBuffer(uint32_t maxsize, bool mapped = true, bool withChunk = true, uint32_t blocks = 1)
        : memory(maxsize + 64, 0xee), mapped(mapped), withChunk(withChunk) {
        data.type = SPA_DATA_MemFd;
        data.maxsize = maxsize;
        buffer.n_datas = blocks;
    }
    // The buffer, its pointers aimed at this object's own parts wherever it was moved to.
    spa_buffer& get() {
        // Pointers are set here and not in the constructor, because the cases are moved into a
        // vector, which would leave them aimed at the old object.
        data.data = mapped ? memory.data() : nullptr;
        data.chunk = withChunk ? &chunk : nullptr;
        buffer.datas = &data;
        return buffer;
    }
    bool untouched() const {
        return std::all_of(memory.begin(), memory.end(), [](uint8_t b) { return b == 0xee; });
    }
};

std::shared_ptr<cm::PixelBuffer> image(int32_t width, int32_t height) {
    // Luma is 0x10 throughout, and the chroma plane alternates 0x20 and 0x30, so swapped chroma
    // bytes or mixed-up planes are noticed.
    auto made = cm::PixelBuffer::makeFilled(cm::pixelFormat420v, width, height, 0x10, 0x20, 0x30);
    EXPECT_TRUE(made);
    return *made;
}

TEST(NodeFrameLayoutTest, ABufferThatCannotHoldTheFrameIsLeftAlone) {
    const auto layout = cmio::NodeFrameLayout::of(64, 48);
    const auto frame = image(64, 48);
    struct Case {
        const char* what;
        GraphBuffer buffer;
    };
    std::vector<Case> cases;
    cases.push_back({"no block", GraphBuffer(layout.size, true, true, 0)});
    cases.push_back({"memory not mapped", GraphBuffer(layout.size, false)});
    cases.push_back({"no chunk", GraphBuffer(layout.size, true, false)});
    cases.push_back({"one byte short", GraphBuffer(layout.size - 1)});
    cases.push_back({"an empty block", GraphBuffer(0)});
    for (auto& item : cases) {
        SCOPED_TRACE(item.what);
        // A marker value: a refused fill must leave the chunk's size alone as well as the memory.
        item.buffer.chunk.size = 77;
        EXPECT_EQ(layout.fill(*frame, item.buffer.get()), 0u);
        EXPECT_TRUE(item.buffer.untouched());
        EXPECT_EQ(item.buffer.chunk.size, 77u);
    }
    // This buffer has room for the larger image, so the refusal comes from the image not matching
    // the layout.
    GraphBuffer other(cmio::NodeFrameLayout::of(640, 480).size);
    EXPECT_EQ(layout.fill(*image(640, 480), other.get()), 0u) << "an image of another size";
    EXPECT_TRUE(other.untouched());
}

TEST(NodeFrameLayoutTest, FillsBothPlanesAtTheNodeStrideAndNothingBeyond) {
    // 64 wide: the image's rows and the node's match; 30 wide: the node's rows are 32 bytes, the
    // image's 32 too (16-byte rows) but only 30 are pixels; 18 wide: 20 against 32.
    for (const int32_t width : {64, 30, 18}) {
        SCOPED_TRACE(width);
        // An odd height makes the chroma rows round up: 7 rows of luma go with 4 of chroma.
        const int32_t height = 7;
        const auto layout = cmio::NodeFrameLayout::of(width, height);
        const auto frame = image(width, height);
        GraphBuffer graph(layout.size);
        // Counts pixels without row padding. For 64 wide this is 64 * 7 + 64 * 4 = 704 bytes, for
        // 30 wide 210 + 120 = 330.
        const std::size_t pixelBytes = static_cast<std::size_t>(width) * height +
                                       static_cast<std::size_t>(width) * ((height + 1) / 2);
        ASSERT_EQ(layout.fill(*frame, graph.get()), pixelBytes);
        // The chunk announces the whole frame with its padding, unlike the return value, which
        // leaves the padding out.
        EXPECT_EQ(graph.chunk.size, layout.size);
        EXPECT_EQ(graph.chunk.stride, static_cast<int32_t>(layout.stride));
        EXPECT_EQ(layout.stride % 4, 0u);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(graph.memory[y * layout.stride + x], 0x10) << x << "," << y;
            }
        }
        for (int32_t y = 0; y < (height + 1) / 2; ++y) {
            // Chroma is stored as pairs of bytes, one pair for two pixels across, so a row has as
            // many bytes as the image is wide.
            for (int32_t x = 0; x < width; x += 2) {
                const auto at = layout.chromaOffset + y * layout.stride + x;
                ASSERT_EQ(graph.memory[at], 0x20) << x << "," << y;
                ASSERT_EQ(graph.memory[at + 1], 0x30) << x << "," << y;
            }
        }
        EXPECT_TRUE(std::all_of(graph.memory.begin() + layout.size, graph.memory.end(),
                                [](uint8_t b) { return b == 0xee; }));
    }
}

TEST(NodeFrameLayoutTest, FrameSizedPlanesArriveByteForByteWhereverTheBlockStarts) {
    // Frame-sized planes at the node's pitch (1024, one copy per plane) and at another (1000
    // wide: the image's rows are 1008 bytes, a copy per row), into blocks that start off any
    // alignment.
    for (const int32_t width : {1024, 1000}) {
        const int32_t height = 600;
        const auto layout = cmio::NodeFrameLayout::of(width, height);
        const auto frame = image(width, height);
        // Bytes that differ from their neighbours, so a copy from or to the wrong place shows.
        for (std::size_t plane = 0; plane < cm::PixelBuffer::planeCount; ++plane) {
            uint8_t* base = frame->baseAddressOfPlane(plane);
            for (std::size_t at = 0;
                 at < frame->bytesPerRowOfPlane(plane) * frame->heightOfPlane(plane); ++at) {
                // Neighbouring bytes differ by 7 or 8 before truncation. Since at * 7 alone
                // repeats after 256 bytes, rows 1024 apart would look the same; at / 251 prevents
                // that, making byte 1024 a 4 where byte 0 is 0. Adding plane sets the two planes
                // apart.
                base[at] = static_cast<uint8_t>(at * 7 + at / 251 + plane);
            }
        }
        for (const std::size_t start : {0, 1, 8, 13}) {
            SCOPED_TRACE(testing::Message() << width << " wide, block at +" << start);
            // Guard bytes lie on both sides of the block: start of them before it and 64 after it.
            std::vector<uint8_t> memory(start + layout.size + 64, 0xee);
            spa_chunk chunk{};
            spa_data data{};
            data.type = SPA_DATA_MemFd;
            data.maxsize = layout.size;
            data.data = memory.data() + start;
            data.chunk = &chunk;
            spa_buffer buffer{};
            buffer.n_datas = 1;
            buffer.datas = &data;
            ASSERT_GT(layout.fill(*frame, buffer), 0u);
            const uint32_t offsets[] = {0, layout.chromaOffset};
            for (std::size_t plane = 0; plane < cm::PixelBuffer::planeCount; ++plane) {
                // The chroma plane's width counts pairs, so it is doubled to bytes: 500 pairs are
                // 1000 bytes for the image 1000 wide. Padding after them is not compared.
                const std::size_t rowBytes = frame->widthOfPlane(plane) * (plane == 0 ? 1 : 2);
                for (std::size_t y = 0; y < frame->heightOfPlane(plane); ++y) {
                    const uint8_t* want =
                        frame->baseAddressOfPlane(plane) + y * frame->bytesPerRowOfPlane(plane);
                    // Source and destination rows advance by different strides, the image's own
                    // and the layout's, which is what the 1000 wide case exercises.
                    const uint8_t* got = memory.data() + start + offsets[plane] + y * layout.stride;
                    ASSERT_TRUE(std::equal(want, want + rowBytes, got))
                        << "plane " << plane << " row " << y;
                }
            }
            // Empty when the block starts at 0; otherwise it shows that nothing was written ahead
            // of the block, for instance by rounding its start down.
            EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + start,
                                    [](uint8_t b) { return b == 0xee; }));
            EXPECT_TRUE(std::all_of(memory.begin() + start + layout.size, memory.end(),
                                    [](uint8_t b) { return b == 0xee; }));
        }
    }
}

}  // namespace
