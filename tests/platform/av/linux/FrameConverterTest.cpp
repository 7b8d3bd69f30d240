#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <turbojpeg.h>

#include "platform/av/linux/FrameConverter.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"

namespace {

using av::FrameConverter;

constexpr uint32_t width = 64;
constexpr uint32_t height = 48;

struct Colour {
    uint8_t y, cb, cr;
};
constexpr Colour red{81, 90, 240};

std::shared_ptr<cm::PixelBuffer> image(uint32_t w = width, uint32_t h = height) {
    return *cm::PixelBuffer::makeFilled(cm::pixelFormat420v, static_cast<int32_t>(w),
                                        static_cast<int32_t>(h), 0, 0, 0);
}

std::vector<uint8_t> yuyv(Colour colour, uint32_t pitch = width * 2) {
    std::vector<uint8_t> bytes(std::size_t{pitch} * height, 0xEE);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t x = 0; x < width; x += 2) {
            uint8_t* pixel = &bytes[row * pitch + x * 2];
            pixel[0] = colour.y;
            pixel[1] = colour.cb;
            pixel[2] = colour.y;
            pixel[3] = colour.cr;
        }
    }
    return bytes;
}

std::vector<uint8_t> jpeg(Colour colour, uint32_t w = width, uint32_t h = height,
                          int sampling = TJSAMP_422) {
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    // The encoder reads planes of its own sizes: whole sample pairs, even at odd sizes.
    std::vector<uint8_t> luma(
        std::size_t(tjPlaneWidth(0, iw, sampling)) * std::size_t(tjPlaneHeight(0, ih, sampling)),
        colour.y);
    const std::size_t chroma = sampling == TJSAMP_GRAY
                                   ? 0
                                   : std::size_t(tjPlaneWidth(1, iw, sampling)) *
                                         std::size_t(tjPlaneHeight(1, ih, sampling));
    std::vector<uint8_t> blue(chroma, colour.cb);
    std::vector<uint8_t> redPlane(chroma, colour.cr);
    const unsigned char* planes[3] = {luma.data(), blue.data(), redPlane.data()};
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjhandle handle = tjInitCompress();
    EXPECT_EQ(
        tjCompressFromYUVPlanes(handle, planes, iw, nullptr, ih, sampling, &encoded, &size, 90, 0),
        0);
    std::vector<uint8_t> bytes(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(handle);
    return bytes;
}

// Every luma sample and every chroma pair of the image is the colour, within tolerance.
void expectColour(const cm::PixelBuffer& picture, Colour colour, int tolerance) {
    int worst = 0;
    for (std::size_t row = 0; row < picture.heightOfPlane(0); ++row) {
        const uint8_t* line = picture.baseAddressOfPlane(0) + row * picture.bytesPerRowOfPlane(0);
        for (std::size_t x = 0; x < picture.widthOfPlane(0); ++x) {
            worst = std::max(worst, std::abs(line[x] - colour.y));
        }
    }
    for (std::size_t row = 0; row < picture.heightOfPlane(1); ++row) {
        const uint8_t* line = picture.baseAddressOfPlane(1) + row * picture.bytesPerRowOfPlane(1);
        for (std::size_t x = 0; x < picture.widthOfPlane(1); ++x) {
            worst = std::max(worst, std::abs(line[2 * x] - colour.cb));
            worst = std::max(worst, std::abs(line[2 * x + 1] - colour.cr));
        }
    }
    EXPECT_LE(worst, tolerance);
}

TEST(FrameConverter, YuyvBecomesTheSameColourInNv12) {
    auto picture = image();
    const auto bytes = yuyv(red);
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, width, height, width * 2, bytes.data(),
                                         bytes.size(), *picture));
    expectColour(*picture, red, 0);
}

TEST(FrameConverter, YuyvRowsAreReadAtTheDriversPitch) {
    auto picture = image();
    const auto bytes = yuyv(red, width * 2 + 32);
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, width, height, width * 2 + 32,
                                         bytes.data(), bytes.size(), *picture));
    expectColour(*picture, red, 0);
}

TEST(FrameConverter, MjpegDecodesToTheColourWithinTheCodecsTolerance) {
    auto picture = image();
    const auto bytes = jpeg(red);
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_MJPEG, width, height, 0, bytes.data(),
                                         bytes.size(), *picture));
    expectColour(*picture, red, 3);
}

TEST(FrameConverter, MjpegOfEverySamplingAndOddSizesFillsTheWholeImage) {
    constexpr Colour grey{120, 128, 128};
    struct Case {
        int sampling;
        uint32_t w, h;
        Colour colour;
    };
    const Case cases[] = {
        {TJSAMP_422, 33, 17, red}, {TJSAMP_420, 33, 17, red},  {TJSAMP_444, 33, 17, red},
        {TJSAMP_420, 64, 47, red}, {TJSAMP_GRAY, 31, 9, grey}, {TJSAMP_422, 16, 1, red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "sampling " << c.sampling << " at " << c.w << "x" << c.h);
        auto picture = image(c.w, c.h);
        const auto bytes = jpeg(c.colour, c.w, c.h, c.sampling);
        ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_MJPEG, c.w, c.h, 0, bytes.data(),
                                             bytes.size(), *picture));
        expectColour(*picture, c.colour, 3);
    }
}

TEST(FrameConverter, OddWidthYuyvIsReadInWholePixelPairs) {
    constexpr uint32_t odd = 33;
    // 17 pairs of 4 bytes a row: the last pixel's pair is whole on the wire.
    std::vector<uint8_t> bytes(std::size_t{(odd + 1) / 2 * 4} * height);
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        bytes[at] = bytes[at + 2] = red.y;
        bytes[at + 1] = red.cb;
        bytes[at + 3] = red.cr;
    }
    auto picture = image(odd, height);
    EXPECT_FALSE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, odd, height, 0, bytes.data(),
                                          bytes.size() - 2, *picture))
        << "width × 2 bytes a row is 2 short of what the last row is read as";
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, odd, height, 0, bytes.data(),
                                         bytes.size(), *picture));
    expectColour(*picture, red, 0);
}

TEST(FrameConverter, Nv12IsTakenAsItIs) {
    const uint32_t pitch = width + 16;
    std::vector<uint8_t> bytes(std::size_t{pitch} * height * 3 / 2, 0);
    for (uint32_t row = 0; row < height; ++row) {
        std::fill_n(&bytes[row * pitch], width, red.y);
    }
    for (uint32_t row = 0; row < height / 2; ++row) {
        for (uint32_t x = 0; x < width; x += 2) {
            bytes[pitch * height + row * pitch + x] = red.cb;
            bytes[pitch * height + row * pitch + x + 1] = red.cr;
        }
    }
    auto picture = image();
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_NV12, width, height, pitch, bytes.data(),
                                         bytes.size(), *picture));
    expectColour(*picture, red, 0);
}

TEST(FrameConverter, PayloadsThatCannotFillTheImageConvertToNothing) {
    const auto packed = yuyv(red);
    auto whole = jpeg(red);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2);
    std::vector<uint8_t> damagedHeader = whole;
    damagedHeader[2] = 0x00;  // no marker where the first segment should start
    const auto larger = jpeg(red, width * 2, height);
    std::vector<uint8_t> garbage(4096);
    for (std::size_t at = 0; at < garbage.size(); ++at) {
        garbage[at] = static_cast<uint8_t>(at * 131 + 7);
    }
    garbage[0] = 0xFF;
    garbage[1] = 0xD8;
    garbage[garbage.size() - 2] = 0xFF;
    garbage[garbage.size() - 1] = 0xD9;

    struct Case {
        const char* what;
        uint32_t pixelFormat;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"YUYV one byte short", V4L2_PIX_FMT_YUYV, {packed.begin(), packed.end() - 1}},
        {"NV12 without its chroma",
         V4L2_PIX_FMT_NV12,
         {packed.begin(), packed.begin() + width * height}},
        {"empty", V4L2_PIX_FMT_YUYV, {}},
        {"JPEG cut short", V4L2_PIX_FMT_MJPEG, cut},
        {"JPEG with a damaged header", V4L2_PIX_FMT_MJPEG, damagedHeader},
        {"JPEG of another size", V4L2_PIX_FMT_MJPEG, larger},
        {"garbage between JPEG markers", V4L2_PIX_FMT_MJPEG, garbage},
        {"a pixel format that is not converted", V4L2_PIX_FMT_H264, packed},
    };
    for (const auto& c : cases) {
        auto picture = image();
        EXPECT_FALSE(FrameConverter{}.convert(c.pixelFormat, width, height, 0, c.bytes.data(),
                                              c.bytes.size(), *picture))
            << c.what;
    }
}

TEST(FrameConverter, AnImageOfAnotherSizeIsNeverWritten) {
    auto picture = image(width, height + 2);
    const auto bytes = yuyv(red);
    EXPECT_FALSE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, width, height, 0, bytes.data(),
                                          bytes.size(), *picture));
}

}  // namespace
