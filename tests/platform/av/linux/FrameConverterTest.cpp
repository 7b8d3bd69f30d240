/*
 * Feeds synthetic camera payloads to the converter and checks the picture it leaves in a
 * caller-supplied NV12 image. Small builders make the payloads: packed YUYV by hand, JPEGs through
 * TurboJPEG's plane encoder, either in one flat colour or with detail. Flat pictures are judged
 * sample by sample against the colour they were built from, exactly for raw formats and within 3
 * for JPEG. The detailed ones are judged against a second decode averaged down here in plain
 * loops. The last tests hand over payloads, formats and image sizes that do not fit and expect
 * convert to return false.
 */
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <turbojpeg.h>

#include "platform/av/linux/FrameConverter.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"

namespace {

using av::FrameConverter;

// Both sizes are even, so the default picture has whole chroma pairs and whole chroma row pairs.
// Tests of odd sizes pass their own. A tight YUYV picture is 64 × 2 × 48 = 6144 bytes.
constexpr uint32_t width = 64;
constexpr uint32_t height = 48;

struct Colour {
    uint8_t y, cb, cr;
};
// The three values differ widely, so swapped bytes show: exchanging Cb and Cr would be off by 150
// where the raw formats allow 0.
constexpr Colour red{81, 90, 240};

// The image starts filled with zeros, so a sample the converter leaves unwritten differs from red
// by at least 81 and fails the comparison. The result of makeFilled is dereferenced unchecked, so
// the sizes must be ones it accepts.
std::shared_ptr<cm::PixelBuffer> image(uint32_t w = width, uint32_t h = height) {
    return *cm::PixelBuffer::makeFilled(cm::pixelFormat420v, static_cast<int32_t>(w),
                                        static_cast<int32_t>(h), 0, 0, 0);
}

// Bytes between the end of the pixels and the pitch stay 0xEE, which matches no component of red.
// A reader that steps by the wrong row length picks them up as pixels. The pitch must be at least
// width × 2, or the rows would overwrite each other.
std::vector<uint8_t> yuyv(Colour colour, uint32_t pitch = width * 2) {
    std::vector<uint8_t> bytes(std::size_t{pitch} * height, 0xEE);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t x = 0; x < width; x += 2) {
            // Two pixels share four bytes, which is why x moves by 2 while the offset is x * 2: at
            // the default pitch of 128, row 1 and x = 2 start at byte 132.
            uint8_t* pixel = &bytes[row * pitch + x * 2];
            pixel[0] = colour.y;
            pixel[1] = colour.cb;
            pixel[2] = colour.y;
            pixel[3] = colour.cr;
        }
    }
    return bytes;
}

// Encodes from planes rather than RGB, so no colour conversion blurs the values and the decoded
// samples can be compared directly with colour.
std::vector<uint8_t> jpeg(Colour colour, uint32_t w = width, uint32_t h = height,
                          int sampling = TJSAMP_422) {
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    // The encoder reads planes of its own sizes: whole sample pairs, even at odd sizes.
    std::vector<uint8_t> luma(
        std::size_t(tjPlaneWidth(0, iw, sampling)) * std::size_t(tjPlaneHeight(0, ih, sampling)),
        colour.y);
    // A grey JPEG has a luma plane only, and TurboJPEG reports an error instead of a size when
    // asked for its plane 1. The two chroma vectors are then left empty.
    const std::size_t chroma = sampling == TJSAMP_GRAY
                                   ? 0
                                   : std::size_t(tjPlaneWidth(1, iw, sampling)) *
                                         std::size_t(tjPlaneHeight(1, ih, sampling));
    std::vector<uint8_t> blue(chroma, colour.cb);
    std::vector<uint8_t> redPlane(chroma, colour.cr);
    const unsigned char* planes[3] = {luma.data(), blue.data(), redPlane.data()};
    // Starting from a null pointer and size 0 lets TurboJPEG allocate the output itself. That
    // memory belongs to the library's allocator, so it has to go back through tjFree.
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjhandle handle = tjInitCompress();
    // The null strides argument tells the encoder that each plane is packed at its own plane
    // width, which is how the vectors were sized. EXPECT is used because GoogleTest's ASSERT
    // macros cannot return from a function that yields a value.
    EXPECT_EQ(
        tjCompressFromYUVPlanes(handle, planes, iw, nullptr, ih, sampling, &encoded, &size, 90, 0),
        0);
    // The bytes are copied out before tjFree releases the encoder's buffer.
    std::vector<uint8_t> bytes(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(handle);
    return bytes;
}

// Every luma sample and every chroma pair of the image is the colour, within tolerance.
void expectColour(const cm::PixelBuffer& picture, Colour colour, int tolerance) {
    // Only the largest deviation is kept and judged once at the end, so a wrong picture gives one
    // failure with its worst error instead of thousands.
    int worst = 0;
    for (std::size_t row = 0; row < picture.heightOfPlane(0); ++row) {
        const uint8_t* line = picture.baseAddressOfPlane(0) + row * picture.bytesPerRowOfPlane(0);
        for (std::size_t x = 0; x < picture.widthOfPlane(0); ++x) {
            // Both operands are promoted to int before the subtraction, so a sample darker than
            // the colour gives a negative difference and not a wrapped one.
            worst = std::max(worst, std::abs(line[x] - colour.y));
        }
    }
    for (std::size_t row = 0; row < picture.heightOfPlane(1); ++row) {
        const uint8_t* line = picture.baseAddressOfPlane(1) + row * picture.bytesPerRowOfPlane(1);
        for (std::size_t x = 0; x < picture.widthOfPlane(1); ++x) {
            // The chroma plane interleaves Cb and Cr and its width counts pairs, so pair x lies at
            // bytes 2x and 2x + 1.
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
    // No tolerance is needed: NV12 has half the chroma rows of YUYV, but whether rows are averaged
    // or skipped, equal values give the same value.
    expectColour(*picture, red, 0);
}

TEST(FrameConverter, YuyvRowsAreReadAtTheDriversPitch) {
    auto picture = image();
    // Each row is 160 bytes, 128 of pixels and 32 of 0xEE. A converter that stepped by width * 2
    // would read filler as pixels from the second row on.
    const auto bytes = yuyv(red, width * 2 + 32);
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, width, height, width * 2 + 32,
                                         bytes.data(), bytes.size(), *picture));
    expectColour(*picture, red, 0);
}

TEST(FrameConverter, MjpegDecodesToTheColourWithinTheCodecsTolerance) {
    auto picture = image();
    const auto bytes = jpeg(red);
    // The pitch is 0 because a compressed payload has no rows to step through.
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_MJPEG, width, height, 0, bytes.data(),
                                         bytes.size(), *picture));
    // JPEG is lossy even for a flat colour, as the transformed values are quantised, so a few
    // steps of deviation are allowed.
    expectColour(*picture, red, 3);
}

TEST(FrameConverter, MjpegOfEverySamplingAndOddSizesFillsTheWholeImage) {
    // Chroma 128 is neutral. A JPEG without chroma planes must still give a filled chroma plane,
    // and 128 is what makes it colourless.
    constexpr Colour grey{120, 128, 128};
    struct Case {
        int sampling;
        uint32_t w, h;
        Colour colour;
    };
    // At 33 × 17 the NV12 image needs 17 × 9 chroma pairs, while the JPEG holds chroma planes of
    // 17 × 17 at 4:2:2, 17 × 9 at 4:2:0 and 33 × 17 at 4:4:4. The last case has a single row, so
    // there is no second chroma row to pair it with.
    const Case cases[] = {
        {TJSAMP_422, 33, 17, red}, {TJSAMP_420, 33, 17, red},  {TJSAMP_444, 33, 17, red},
        {TJSAMP_420, 64, 47, red}, {TJSAMP_GRAY, 31, 9, grey}, {TJSAMP_422, 16, 1, red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "sampling " << c.sampling << " at " << c.w << "x" << c.h);
        // A fresh zeroed image for each case keeps samples written by an earlier case from hiding
        // a gap in this one.
        auto picture = image(c.w, c.h);
        const auto bytes = jpeg(c.colour, c.w, c.h, c.sampling);
        ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_MJPEG, c.w, c.h, 0, bytes.data(),
                                             bytes.size(), *picture));
        expectColour(*picture, c.colour, 3);
    }
}

// A picture with detail in every direction: luma and both chroma planes change from row to row
// and from column to column, with sharp edges, so a chroma row taken from the wrong place or a
// decode that strays shows.
std::vector<uint8_t> detailedJpeg(uint32_t w, uint32_t h, int sampling) {
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    std::vector<std::vector<uint8_t>> planes(3);
    const unsigned char* pointers[3];
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = tjPlaneWidth(plane, iw, sampling);
        const int ph = tjPlaneHeight(plane, ih, sampling);
        planes[plane].resize(std::size_t(pw) * std::size_t(ph));
        for (int row = 0; row < ph; ++row) {
            for (int x = 0; x < pw; ++x) {
                // Adds a checkerboard of blocks 5 samples wide and 3 high, alternating between 0
                // and 60. Neither size divides the 8 × 8 JPEG block, so edges fall inside blocks
                // as well.
                const int edge = (x / 5 + row / 3) % 2 == 0 ? 0 : 60;
                // The ranges are chosen to fit a byte, so the cast below loses nothing: plane 0
                // reaches 30 to 239, plane 1 stays within 40 to 219 and plane 2 within 31 to 200.
                // For plane 0 at row 1, x = 2 the value is 30 + (6 + 5) % 150 + 0 = 41.
                const int value = plane == 0   ? 30 + (3 * x + 5 * row) % 150 + edge
                                  : plane == 1 ? 40 + (7 * row + x) % 120 + edge
                                               : 200 - (11 * row) % 140 - edge / 2;
                planes[plane][std::size_t(row) * pw + x] = static_cast<uint8_t>(value);
            }
        }
        // The address is taken after the resize, and the vector is not resized again, so it stays
        // valid until the encoder has read it.
        pointers[plane] = planes[plane].data();
    }
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjhandle handle = tjInitCompress();
    EXPECT_EQ(tjCompressFromYUVPlanes(handle, pointers, iw, nullptr, ih, sampling, &encoded, &size,
                                      90, 0),
              0);
    std::vector<uint8_t> bytes(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(handle);
    return bytes;
}

// What the picture is in NV12 by the accurate IDCT and plain arithmetic: luma as decoded, each
// chroma sample the rounded mean of the decoded samples it stands for.
std::vector<uint8_t> accurateNv12(const std::vector<uint8_t>& jpegBytes, uint32_t w, uint32_t h,
                                  int sampling) {
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    std::vector<std::vector<uint8_t>> planes(3);
    unsigned char* pointers[3];
    int strides[3];
    for (int plane = 0; plane < 3; ++plane) {
        // Rows are packed at the plane's own width. That can exceed the picture's: at 4:2:2 a
        // width of 33 has a luma plane 34 wide.
        strides[plane] = tjPlaneWidth(plane, iw, sampling);
        planes[plane].resize(std::size_t(strides[plane]) *
                             std::size_t(tjPlaneHeight(plane, ih, sampling)));
        pointers[plane] = planes[plane].data();
    }
    tjhandle handle = tjInitDecompress();
    EXPECT_EQ(tjDecompressToYUVPlanes(handle, jpegBytes.data(), jpegBytes.size(), pointers, iw,
                                      strides, ih, 0),
              0);
    tjDestroy(handle);
    // Chroma sizes round up, so an odd last column or row still gets its sample: 75 rows give 38
    // chroma rows.
    const uint32_t cw = (w + 1) / 2;
    const uint32_t ch = (h + 1) / 2;
    // The layout is a tight luma plane followed by a tight interleaved chroma plane. For 200 × 75
    // that is 15000 + 100 × 38 × 2 = 22600 bytes.
    std::vector<uint8_t> nv12(std::size_t{w} * h + std::size_t{cw} * ch * 2);
    for (uint32_t row = 0; row < h; ++row) {
        // Copies w bytes from each row but steps by the decoder's stride, which drops any padding
        // column.
        std::copy_n(&planes[0][std::size_t(row) * strides[0]], w, &nv12[std::size_t(row) * w]);
    }
    // Rows and columns of the decoded chroma plane that one output sample averages.
    const uint32_t across = sampling == TJSAMP_444 ? 2 : 1;
    // Only 4:2:0 already has half the chroma rows; 4:2:2 and 4:4:4 have all of them, so two go
    // into one output row. Together with across this covers the three samplings the cases use.
    const uint32_t down = sampling == TJSAMP_420 ? 1 : 2;
    const uint32_t planeWidth = static_cast<uint32_t>(strides[1]);
    const uint32_t planeHeight = static_cast<uint32_t>(tjPlaneHeight(1, ih, sampling));
    for (uint32_t row = 0; row < ch; ++row) {
        for (uint32_t x = 0; x < cw; ++x) {
            for (int plane = 1; plane <= 2; ++plane) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < down; ++dy) {
                    for (uint32_t dx = 0; dx < across; ++dx) {
                        // At an odd size the last pair reaches past the plane and the final row is
                        // counted twice. For 4:2:2 at 200 × 75, output row 37 averages rows 74 and
                        // 75, and 75 is clamped to 74.
                        const uint32_t sy = std::min(row * down + dy, planeHeight - 1);
                        const uint32_t sx = std::min(x * across + dx, planeWidth - 1);
                        sum += planes[plane][std::size_t(sy) * planeWidth + sx];
                    }
                }
                const uint32_t count = down * across;
                // Adding half the count before dividing rounds to nearest: four samples summing to
                // 10 give (10 + 2) / 4 = 3. Plane 1 goes to the even byte of the pair and plane 2
                // to the odd one.
                nv12[std::size_t{w} * h + (std::size_t(row) * cw + x) * 2 + (plane - 1)] =
                    static_cast<uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return nv12;
}

TEST(FrameConverter, MjpegOfADetailedPictureStaysCloseToTheAccurateDecode) {
    struct Case {
        int sampling;
        uint32_t w, h;
    };
    // Heights that span several bands of chroma rows and end in a part band or an odd row.
    const Case cases[] = {
        {TJSAMP_422, 200, 75}, {TJSAMP_422, 96, 64}, {TJSAMP_420, 200, 75}, {TJSAMP_444, 70, 33}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "sampling " << c.sampling << " at " << c.w << "x" << c.h);
        const auto bytes = detailedJpeg(c.w, c.h, c.sampling);
        const auto expected = accurateNv12(bytes, c.w, c.h, c.sampling);
        auto picture = image(c.w, c.h);
        ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_MJPEG, c.w, c.h, 0, bytes.data(),
                                             bytes.size(), *picture));
        int worst = 0;
        double squares = 0;
        std::size_t samples = 0;
        // The image is stepped by its own row pitch and the expected bytes by rowBytes, because
        // the reference is packed without padding. Errors of both planes run into the same totals.
        auto compare = [&](std::size_t plane, std::size_t rowBytes, std::size_t rows,
                           const uint8_t* want) {
            for (std::size_t row = 0; row < rows; ++row) {
                const uint8_t* got =
                    picture->baseAddressOfPlane(plane) + row * picture->bytesPerRowOfPlane(plane);
                for (std::size_t x = 0; x < rowBytes; ++x) {
                    const int error = std::abs(got[x] - want[row * rowBytes + x]);
                    worst = std::max(worst, error);
                    squares += double(error) * error;
                    ++samples;
                }
            }
        };
        compare(0, c.w, c.h, expected.data());
        // The integer division comes first, so the width is rounded up to whole pairs and then
        // counted in bytes. The chroma of the reference starts right after its w × h luma bytes.
        compare(1, (c.w + 1) / 2 * 2, (c.h + 1) / 2, expected.data() + std::size_t{c.w} * c.h);
        // The tiny addend keeps the division defined when the two pictures are identical. The
        // limit of 40 dB below corresponds to a mean squared error of about 6.5.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(samples) + 1e-9));
        // The two limits catch different faults: the largest error shows a few samples from the
        // wrong place, the ratio shows a small error spread over the whole picture.
        EXPECT_LE(worst, 8);
        EXPECT_GE(psnr, 40.0);
    }
}

TEST(FrameConverter, OddWidthYuyvIsReadInWholePixelPairs) {
    constexpr uint32_t odd = 33;
    // 17 pairs of 4 bytes a row: the last pixel's pair is whole on the wire.
    std::vector<uint8_t> bytes(std::size_t{(odd + 1) / 2 * 4} * height);
    // Rows of 17 × 4 = 68 bytes carry no padding, so the whole buffer can be filled in groups of
    // four without looking at rows.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        bytes[at] = bytes[at + 2] = red.y;
        bytes[at + 1] = red.cb;
        bytes[at + 3] = red.cr;
    }
    auto picture = image(odd, height);
    EXPECT_FALSE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, odd, height, 0, bytes.data(),
                                          bytes.size() - 2, *picture))
        << "width × 2 bytes a row is 2 short of what the last row is read as";
    // With pitch 0 the converter has to work out the row length itself. Stepping by 66 instead of
    // 68 would shift the second row by half a group and exchange Cb and Cr, which the exact
    // comparison shows.
    ASSERT_TRUE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, odd, height, 0, bytes.data(),
                                         bytes.size(), *picture));
    expectColour(*picture, red, 0);
}

TEST(FrameConverter, Nv12IsTakenAsItIs) {
    const uint32_t pitch = width + 16;
    // Both planes share the pitch of 80: 3840 bytes of luma and 1920 of chroma. The 16 spare bytes
    // of each row stay 0, unlike any component of red.
    std::vector<uint8_t> bytes(std::size_t{pitch} * height * 3 / 2, 0);
    for (uint32_t row = 0; row < height; ++row) {
        std::fill_n(&bytes[row * pitch], width, red.y);
    }
    for (uint32_t row = 0; row < height / 2; ++row) {
        for (uint32_t x = 0; x < width; x += 2) {
            // Chroma begins after pitch * height bytes, not width * height, because the luma rows
            // carry their padding too.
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
    // A sound JPEG of 128 × 48: it is refused only because its own size differs from the 64 × 48
    // asked for.
    const auto larger = jpeg(red, width * 2, height);
    std::vector<uint8_t> garbage(4096);
    for (std::size_t at = 0; at < garbage.size(); ++at) {
        // The pattern is computed, not random, so every run decodes the same bytes. The markers
        // set below are JPEG's start and end of image, so a check of the two ends alone would let
        // it through.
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
        // Sizes and pitch stay the same for all cases, so the payload or the format decides. The
        // H.264 case carries a full YUYV picture, which leaves its format as the only reason to
        // refuse. In the empty case data() may be null, with a size of 0.
        EXPECT_FALSE(FrameConverter{}.convert(c.pixelFormat, width, height, 0, c.bytes.data(),
                                              c.bytes.size(), *picture))
            << c.what;
    }
}

TEST(FrameConverter, AnImageOfAnotherSizeIsNeverWritten) {
    auto picture = image(width, height + 2);
    const auto bytes = yuyv(red);
    // The payload is complete for 64 × 48; what does not fit is the image, which is 64 × 50.
    EXPECT_FALSE(FrameConverter{}.convert(V4L2_PIX_FMT_YUYV, width, height, 0, bytes.data(),
                                          bytes.size(), *picture));
}

}  // namespace
