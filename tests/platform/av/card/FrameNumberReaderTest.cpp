/*
 * Checks that a frame number painted into a test card can be read back from the picture after
 * scaling, JPEG compression or damage to one block. `Card` paints a frame and keeps it as I420
 * planes; the helper functions turn it into a `Picture`, whose `read` hands the pixels to the
 * reader. The last tests leave pictures aside and flip bits directly in the encoded word, where
 * one bit stands for one block. The expected outcome is either the exact number or no number,
 * never a different one.
 */
#include <gtest/gtest.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/card/FrameCode.h"
#include "platform/av/card/FrameNumberReader.h"
#include "platform/av/card/TestCard.h"

namespace {

// A picture as a client may hold it: luma only, or RGBA.
struct Picture {
    std::size_t width = 0;
    std::size_t height = 0;
    bool rgba = false;
    std::vector<uint8_t> pixels;

    // Rows are packed without padding, so the stride is the width times the bytes per pixel: 640
    // for luma at 640x360, 2560 for RGBA.
    std::optional<uint32_t> read() const {
        return av::FrameNumberReader::read(
            {pixels.data(), width, height, width * (rgba ? 4 : 1),
             rgba ? av::ReceivedPicture::Layout::rgba : av::ReceivedPicture::Layout::luma});
    }
};

// Frame `frame` of the card at 1920 × 1080, as I420 planes (what a JPEG encoder takes).
struct Card {
    explicit Card(uint32_t frame)
        : y(width * height), u(width * height / 4), v(width * height / 4) {
        // The card paints interleaved chroma, which takes half as many bytes as the luma: two
        // bytes for each 2x2 group of pixels. It is split into separate U and V planes below, each
        // a quarter of the luma size.
        std::vector<uint8_t> uv(width * height / 2);
        av::TestCard card;
        card.paint({y.data(), width, uv.data(), width, width, height},
                   {frame, std::chrono::nanoseconds{0}, "1920x1080@30fps"});
        libyuv::SplitUVPlane(uv.data(), static_cast<int>(width), u.data(),
                             static_cast<int>(width / 2), v.data(), static_cast<int>(width / 2),
                             static_cast<int>(width / 2), static_cast<int>(height / 2));
    }
    Picture luma() const { return {width, height, false, y}; }

    static constexpr std::size_t width = 1920;
    static constexpr std::size_t height = 1080;
    std::vector<uint8_t> y, u, v;
};

// The target is allocated from the requested size before scaling, with four bytes per pixel for
// RGBA. The box filter averages the source pixels when shrinking, so thin detail blends instead of
// being skipped.
Picture scaled(const Picture& from, std::size_t width, std::size_t height) {
    Picture to{width, height, from.rgba,
               std::vector<uint8_t>(width * height * (from.rgba ? 4 : 1))};
    if (from.rgba) {
        // libyuv's ARGB scaler treats the four bytes of a pixel alike, so it serves RGBA order
        // just as well.
        libyuv::ARGBScale(from.pixels.data(), static_cast<int>(from.width * 4),
                          static_cast<int>(from.width), static_cast<int>(from.height),
                          to.pixels.data(), static_cast<int>(width * 4), static_cast<int>(width),
                          static_cast<int>(height), libyuv::kFilterBox);
    } else {
        libyuv::ScalePlane(from.pixels.data(), static_cast<int>(from.width),
                           static_cast<int>(from.width), static_cast<int>(from.height),
                           to.pixels.data(), static_cast<int>(width), static_cast<int>(width),
                           static_cast<int>(height), libyuv::kFilterBox);
    }
    return to;
}

// The card through a JPEG encoder at `quality` and back, decoded to RGBA as a browser draws it.
Picture jpegRgba(const Card& card, int quality) {
    tjhandle compressor = tjInitCompress();
    const unsigned char* planes[3] = {card.y.data(), card.u.data(), card.v.data()};
    // The chroma planes are half as wide because of the 4:2:0 subsampling passed below.
    const int strides[3] = {Card::width, Card::width / 2, Card::width / 2};
    // A null buffer with size 0 makes TurboJPEG allocate the output itself, which is why it is
    // released with tjFree once decoding is done.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompressFromYUVPlanes(compressor, planes, Card::width, strides, Card::height,
                                      TJSAMP_420, &jpeg, &size, quality, 0),
              0);
    tjDestroy(compressor);

    Picture rgba{Card::width, Card::height, true,
                 std::vector<uint8_t>(Card::width * Card::height * 4)};
    tjhandle decompressor = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(decompressor, jpeg, size, rgba.pixels.data(), Card::width,
                            Card::width * 4, Card::height, TJPF_RGBA, 0),
              0);
    tjDestroy(decompressor);
    tjFree(jpeg);
    return rgba;
}

// Paints block `index` of a picture the opposite of what it shows.
void damageBlock(Picture& picture, std::size_t index) {
    const std::size_t top = av::TestCard::blockRowTop(picture.height);
    const std::size_t left = av::TestCard::blockLeft(index, picture.width);
    // The block ends where the next begins. For the last block this asks for the position one past
    // the end, which serves as its right edge.
    const std::size_t right = av::TestCard::blockLeft(index + 1, picture.width);
    const std::size_t channels = picture.rgba ? 4 : 1;
    // Index of the block's centre pixel, away from blurred edges. The row is halved before it is
    // multiplied by the width, so the offset starts at a whole row.
    const std::size_t middle =
        ((top + picture.height) / 2 * picture.width + (left + right) / 2) * channels;
    // A bright centre, above 128, is overwritten with dark 16, and a dark one with bright 235, so
    // the block reads as the other bit.
    const uint8_t opposite = picture.pixels[middle] > 128 ? 16 : 235;
    for (std::size_t row = top; row < picture.height; ++row) {
        for (std::size_t x = left; x < right; ++x) {
            // Writes the single luma byte, or the three colour bytes of RGBA, and leaves alpha
            // alone.
            for (std::size_t c = 0; c < std::min<std::size_t>(channels, 3); ++c) {
                picture.pixels[(row * picture.width + x) * channels + c] = opposite;
            }
        }
    }
}

TEST(FrameNumberReader, ReadsTheFrameNumberAsAClientSawIt) {
    struct Case {
        std::string name;
        // Turns the clean card into what this client sees. Each frame below is painted once and
        // passed through each of these.
        std::function<Picture(const Card&)> seen;
    };
    const std::vector<Case> cases{
        {"as sent", [](const Card& card) { return card.luma(); }},
        {"scaled to 640x360", [](const Card& card) { return scaled(card.luma(), 640, 360); }},
        {"scaled to 3840x2160", [](const Card& card) { return scaled(card.luma(), 3840, 2160); }},
        {"JPEG at quality 50, RGBA", [](const Card& card) { return jpegRgba(card, 50); }},
        {"JPEG at quality 50, scaled to 640x360",
         [](const Card& card) { return scaled(jpegRgba(card, 50), 640, 360); }},
        {"one block damaged",
         [](const Card& card) {
             auto picture = card.luma();
             damageBlock(picture, 13);
             return picture;
         }},
        {"a check block damaged, then JPEG-compressed and scaled",
         [](const Card& card) {
             auto picture = jpegRgba(card, 50);
             damageBlock(picture, av::FrameCode::blocks - 1);
             return scaled(picture, 640, 360);
         }},
    };
    // Covers both ends of the 32-bit range as well as ordinary numbers, so a lost or stuck high
    // bit would show.
    for (uint32_t frame : {0u, 1u, 29u, 30000u, 0x7fffffffu, 0xffffffffu}) {
        const Card card{frame};
        for (const auto& c : cases) {
            EXPECT_EQ(c.seen(card).read(), frame) << c.name << ", frame " << frame;
        }
    }
}

// Two wrong blocks are beyond mending: the reader says so instead of naming another frame.
TEST(FrameNumberReader, RefusesWhatCarriesNoFrameNumber) {
    const Card card{123456};
    auto twoDamaged = card.luma();
    damageBlock(twoDamaged, 3);
    damageBlock(twoDamaged, 30);

    const std::size_t size = Card::width * Card::height;
    // After the doubly damaged card come flat pictures in dark, middle and bright luma, and one of
    // just 32x32 pixels. Blocks that all look alike must not pass for a frame number.
    const std::vector<Picture> pictures{
        twoDamaged,
        {Card::width, Card::height, false, std::vector<uint8_t>(size, 16)},
        {Card::width, Card::height, false, std::vector<uint8_t>(size, 128)},
        {Card::width, Card::height, false, std::vector<uint8_t>(size, 235)},
        {32, 32, false, std::vector<uint8_t>(32 * 32, 235)},
    };
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].read(), std::nullopt) << "picture " << i;
    }
}

// Every single wrong block of any frame is mended; every pair is refused.
TEST(FrameCode, MendsOneWrongBlockAndRefusesTwo) {
    for (uint32_t frame : {0u, 1u, 2u, 1000u, 0xdeadbeefu, 0xffffffffu}) {
        const uint64_t word = av::FrameCode::encode(frame);
        ASSERT_EQ(av::FrameCode::decode(word), frame);
        for (std::size_t a = 0; a < av::FrameCode::blocks; ++a) {
            // Flips one bit, the same as one misread block. The one is 64 bits wide because the
            // shift runs over the whole code word, not just the 32 bits of the number.
            EXPECT_EQ(av::FrameCode::decode(word ^ (uint64_t{1} << a)), frame) << a;
            // Starting at a + 1 visits each pair once and keeps the two apart; flipping the same
            // bit twice would restore the word and decode normally.
            for (std::size_t b = a + 1; b < av::FrameCode::blocks; ++b) {
                EXPECT_EQ(av::FrameCode::decode(word ^ (uint64_t{1} << a) ^ (uint64_t{1} << b)),
                          std::nullopt)
                    << a << "," << b;
            }
        }
    }
}

// Neighbouring frames differ in one data block (Gray code), so a block caught half way between
// two frames reads as one of them.
TEST(FrameCode, NeighbouringFramesDifferInOneNumberBlock) {
    // At 127 to 128 plain binary would change eight bits, whereas the Gray codes 64 and 192 differ
    // in one. The last start is 0xfffffffe so that frame + 1 does not wrap.
    for (uint32_t frame : {0u, 1u, 127u, 65535u, 0xfffffffeu}) {
        const uint64_t change = av::FrameCode::encode(frame) ^ av::FrameCode::encode(frame + 1);
        // The mask keeps the low 32 bits, which hold the number. The check bits above must change
        // as well: mending one error and refusing two needs code words at least four bits apart.
        EXPECT_EQ(__builtin_popcountll(change & 0xffffffffu), 1) << frame;
    }
}

}  // namespace
