#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/av/card/FrameNumberReader.h"
#include "platform/av/card/TestCard.h"

namespace {

// An NV12 image with padded rows, as pooled images have them.
struct Image {
    Image(std::size_t width, std::size_t height)
        : width(width),
          height(height),
          lumaStride(width + 13),
          chromaStride((width + 1) / 2 * 2 + 7),
          luma(lumaStride * height, 0xa5),
          chroma(chromaStride * ((height + 1) / 2), 0x5a) {}

    av::Nv12Planes planes() {
        return {luma.data(), lumaStride, chroma.data(), chromaStride, width, height};
    }
    uint8_t y(std::size_t x, std::size_t row) const { return luma[row * lumaStride + x]; }
    av::TestCard::Colour at(std::size_t x, std::size_t row) const {
        const uint8_t* pair = &chroma[row / 2 * chromaStride + x / 2 * 2];
        return {y(x, row), pair[0], pair[1]};
    }
    // The visible pixels only: padding is no part of the picture.
    std::vector<uint8_t> pixels() const {
        std::vector<uint8_t> visible;
        for (std::size_t row = 0; row < height; ++row) {
            visible.insert(visible.end(), luma.begin() + row * lumaStride,
                           luma.begin() + row * lumaStride + width);
        }
        for (std::size_t row = 0; row < (height + 1) / 2; ++row) {
            visible.insert(visible.end(), chroma.begin() + row * chromaStride,
                           chroma.begin() + row * chromaStride + (width + 1) / 2 * 2);
        }
        return visible;
    }

    std::size_t width, height, lumaStride, chromaStride;
    std::vector<uint8_t> luma, chroma;
};

av::TestCardCaption caption(uint64_t frame) {
    return {frame, std::chrono::nanoseconds{frame * 33'333'333 + 1'234'567'890}, "1920x1080@30fps"};
}

// 75 % bars of BT.709 in limited range, worked out by hand from Kr = 0.2126, Kb = 0.0722.
TEST(TestCard, BarsCarryExactBt709LimitedRangeValues) {
    const std::vector<av::TestCard::Colour> expected{
        {180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
        {63, 193, 204},  {51, 109, 212}, {28, 212, 120},
    };
    Image image{1920, 1080};
    av::TestCard card;
    card.paint(image.planes(), caption(7));
    for (std::size_t bar = 0; bar < expected.size(); ++bar) {
        const std::size_t left = av::TestCard::barLeft(bar, image.width);
        const std::size_t right = av::TestCard::barLeft(bar + 1, image.width);
        for (std::size_t x : {left, (left + right) / 2, right - 1}) {
            for (std::size_t row : {std::size_t{0}, av::TestCard::barsBottom(image.height) - 1}) {
                EXPECT_EQ(image.at(x, row), expected[bar])
                    << "bar " << bar << " at " << x << "," << row;
            }
        }
    }
}

// A card painted over an earlier frame rewrites only what changed; whatever it left alone must
// be what a card painting that frame from scratch shows.
TEST(TestCard, RepaintingOverAnyEarlierFrameGivesTheFreshPicture) {
    struct Case {
        std::size_t width, height;
        uint64_t before, after;
    };
    const std::vector<Case> cases{
        {1920, 1080, 0, 1}, {1920, 1080, 41, 42}, {1920, 1080, 999, 1000}, {3840, 2160, 5, 1234},
        {640, 480, 89, 90}, {160, 90, 3, 4},      {1281, 721, 17, 18},     {176, 144, 1u << 20, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " frame " +
                     std::to_string(c.before) + " then " + std::to_string(c.after));
        Image reused{c.width, c.height};
        av::TestCard card;
        card.paint(reused.planes(), caption(c.before));
        card.paint(reused.planes(), caption(c.after));

        Image fresh{c.width, c.height};
        av::TestCard freshCard;
        freshCard.paint(fresh.planes(), caption(c.after));
        EXPECT_EQ(reused.pixels(), fresh.pixels());
    }
}

// The picture itself tells frames apart: the moving square, the digits and the blocks all
// change from one frame to the next, and the blocks read back as the frame's number.
TEST(TestCard, EveryFrameLooksDifferentAndReadsAsItsNumber) {
    Image image{1280, 720};
    av::TestCard card;
    std::vector<uint8_t> previous;
    for (uint64_t frame = 0; frame < 200; ++frame) {
        card.paint(image.planes(), caption(frame));
        auto pixels = image.pixels();
        EXPECT_NE(pixels, previous) << frame;
        previous = std::move(pixels);
        EXPECT_EQ(av::FrameNumberReader::read(
                      {image.luma.data(), image.width, image.height, image.lumaStride}),
                  frame);
    }
}

// Painting a new size paints the whole card again, and nothing lands outside the planes.
TEST(TestCard, ASizeChangeRepaintsTheWholeCardWithinThePlanes) {
    Image large{1920, 1080};
    Image small{320, 180};
    av::TestCard card;
    card.paint(large.planes(), caption(1));
    card.paint(small.planes(), caption(2));

    Image fresh{320, 180};
    av::TestCard freshCard;
    freshCard.paint(fresh.planes(), caption(2));
    EXPECT_EQ(small.pixels(), fresh.pixels());
    // Padding is left as it was.
    EXPECT_EQ(small.luma[small.width], 0xa5);
    EXPECT_EQ(small.chroma[small.width], 0x5a);
}

}  // namespace
