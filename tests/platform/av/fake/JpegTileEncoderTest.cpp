// The tile encoder's spliced JPEGs against TurboJPEG's whole encode of the same image: over a run
// of test-card frames, at sizes that fill their MCUs and sizes that do not, each spliced frame
// must decode to exactly the pixels of the whole encode, while re-encoding only some tiles.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/av/fake/CardCanvas.h"
#include "platform/av/fake/JpegTileEncoder.h"

namespace {

using av::JpegTileEncoder;

constexpr int quality = 90;

// Y, U and V planes one after the other, as TurboJPEG decodes them; nothing when the JPEG does
// not decode cleanly.
std::optional<std::vector<uint8_t>> decoded(const std::vector<uint8_t>& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    std::optional<std::vector<uint8_t>> planes;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                            &colourspace) == 0) {
        std::vector<uint8_t> bytes(tjBufSizeYUV2(width, 1, height, subsampling));
        if (tjDecompressToYUV2(handle, jpeg.data(), jpeg.size(), bytes.data(), width, 1, height,
                               TJFLAG_STOPONWARNING) == 0) {
            planes = std::move(bytes);
        }
    }
    tjDestroy(handle);
    return planes;
}

// TurboJPEG's encode of the whole NV12 image, its chroma split into planes (every row twice for
// 4:2:2). TurboJPEG reads a luma plane of even width (and even height for 4:2:0), so an odd edge
// is repeated once.
std::vector<uint8_t> wholeEncode(const av::Nv12Planes& image, JpegTileEncoder::Sampling sampling) {
    const bool full = sampling == JpegTileEncoder::Sampling::yuv422;
    const std::size_t lumaWidth = (image.width + 1) / 2 * 2;
    const std::size_t lumaHeight = full ? image.height : (image.height + 1) / 2 * 2;
    std::vector<uint8_t> luma(lumaWidth * lumaHeight);
    for (std::size_t row = 0; row < lumaHeight; ++row) {
        const uint8_t* from = image.luma + std::min(row, image.height - 1) * image.lumaStride;
        for (std::size_t column = 0; column < lumaWidth; ++column) {
            luma[row * lumaWidth + column] = from[std::min(column, image.width - 1)];
        }
    }
    const std::size_t chromaWidth = (image.width + 1) / 2;
    const std::size_t chromaHeight = full ? image.height : (image.height + 1) / 2;
    std::vector<uint8_t> blue(chromaWidth * chromaHeight);
    std::vector<uint8_t> red(chromaWidth * chromaHeight);
    for (std::size_t row = 0; row < chromaHeight; ++row) {
        const uint8_t* from = image.chroma + (full ? row / 2 : row) * image.chromaStride;
        for (std::size_t column = 0; column < chromaWidth; ++column) {
            blue[row * chromaWidth + column] = from[2 * column];
            red[row * chromaWidth + column] = from[2 * column + 1];
        }
    }
    const unsigned char* planes[3] = {luma.data(), blue.data(), red.data()};
    const int strides[3] = {static_cast<int>(lumaWidth), static_cast<int>(chromaWidth),
                            static_cast<int>(chromaWidth)};
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjhandle handle = tjInitCompress();
    const int result = tjCompressFromYUVPlanes(
        handle, planes, static_cast<int>(image.width), strides, static_cast<int>(image.height),
        full ? TJSAMP_422 : TJSAMP_420, &encoded, &size, quality, 0);
    std::vector<uint8_t> jpeg;
    if (result == 0) {
        jpeg.assign(encoded, encoded + size);
    }
    tjFree(encoded);
    tjDestroy(handle);
    return jpeg;
}

struct Case {
    std::size_t width;
    std::size_t height;
    JpegTileEncoder::Sampling sampling;
};

std::string nameOf(const Case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.sampling == JpegTileEncoder::Sampling::yuv422 ? "_422" : "_420");
}

std::string nameOf(const testing::TestParamInfo<Case>& info) {
    return nameOf(info.param);
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << nameOf(c);
}

class JpegTileEncoderTest : public testing::TestWithParam<Case> {};

TEST_P(JpegTileEncoderTest, SplicedFramesDecodeAsWholeEncodes) {
    const auto [width, height, sampling] = GetParam();
    av::CardCanvas canvas{width, height};
    JpegTileEncoder encoder{width, height, sampling, quality};
    for (uint64_t frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const auto& image = canvas.paint({frame, std::chrono::milliseconds{frame * 33}, "tiles"});
        // The bottom-right pixel, in the tile whose padding repeats it both ways.
        image.luma[(height - 1) * image.lumaStride + width - 1] = static_cast<uint8_t>(frame * 50);
        const auto spliced = encoder.encode(image);
        ASSERT_FALSE(spliced.empty());
        if (frame == 0) {
            EXPECT_EQ(encoder.tilesEncoded(), encoder.tiles());
        } else {
            EXPECT_GT(encoder.tilesEncoded(), 0u);
            if (encoder.tiles() >= 16) {
                EXPECT_LT(encoder.tilesEncoded(), encoder.tiles() / 2);
            }
        }
        const auto ours = decoded({spliced.begin(), spliced.end()});
        const auto theirs = decoded(wholeEncode(image, sampling));
        ASSERT_TRUE(ours.has_value());
        ASSERT_TRUE(theirs.has_value());
        EXPECT_TRUE(*ours == *theirs);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegTileEncoderTest,
                         testing::Values(Case{1920, 1080, JpegTileEncoder::Sampling::yuv422},
                                         Case{1920, 1080, JpegTileEncoder::Sampling::yuv420},
                                         Case{640, 360, JpegTileEncoder::Sampling::yuv422},
                                         Case{176, 144, JpegTileEncoder::Sampling::yuv420},
                                         Case{100, 70, JpegTileEncoder::Sampling::yuv422},
                                         Case{98, 70, JpegTileEncoder::Sampling::yuv420},
                                         Case{37, 23, JpegTileEncoder::Sampling::yuv422},
                                         Case{37, 23, JpegTileEncoder::Sampling::yuv420}),
                         [](const testing::TestParamInfo<Case>& info) { return nameOf(info); });

TEST(JpegTileEncoderTest, RefusesAnImageOfAnotherSize) {
    av::CardCanvas canvas{64, 48};
    JpegTileEncoder encoder{64, 64, JpegTileEncoder::Sampling::yuv422, quality};
    EXPECT_TRUE(encoder.encode(canvas.paint({0, {}, ""})).empty());
}

}  // namespace
