/*
 * Checks the shape, the filling and the ownership of NV12 images, both those that allocate their
 * storage and those laid over memory from elsewhere. The factories return a result holding either
 * a shared buffer or a status, so a test settles has_value() before it dereferences twice, once
 * for the result and once for the pointer. Plane 0 is luma with one byte a sample, plane 1 is
 * chroma with two, and rows are stepped by bytesPerRowOfPlane() because a row may be longer than
 * its visible samples.
 */
#include "platform/cm/PixelBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cm {
namespace {

TEST(PixelBuffer, RefusesFormatsOtherThanNV12AndEmptySizes) {
    struct Case {
        FourCC format;
        int32_t width, height;
    };
    // Each row has a single fault, either the format or one dimension, so no refusal can hide
    // behind another.
    for (const auto& c : {Case{fourCC("BGRA"), 640, 480}, Case{fourCC("yuvs"), 640, 480},
                          Case{pixelFormat420v, 0, 480}, Case{pixelFormat420v, 640, 0},
                          Case{pixelFormat420f, -1920, 1080}, Case{pixelFormat420f, 1920, -1}}) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        auto buffer = PixelBuffer::make(c.format, c.width, c.height);
        ASSERT_FALSE(buffer.has_value());
        EXPECT_EQ(buffer.error(), Status::invalidParameter());
    }
}

TEST(PixelBuffer, LaysOutALumaPlaneAndAHalfSizeInterleavedChromaPlane) {
    struct Case {
        int32_t width, height;
        std::size_t chromaWidth, chromaHeight;
    };
    // Chroma sizes round up: 1919 × 1079 gives 960 × 540, the same as 1920 × 1080, and a 1 × 1
    // image still has one chroma sample.
    for (const auto& c : {Case{1920, 1080, 960, 540}, Case{1919, 1079, 960, 540}, Case{1, 1, 1, 1},
                          Case{4096, 2160, 2048, 1080}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto made = PixelBuffer::make(pixelFormat420v, c.width, c.height);
        ASSERT_TRUE(made.has_value());
        const PixelBuffer& buffer = **made;

        EXPECT_EQ(buffer.pixelFormatType(), pixelFormat420v);
        EXPECT_EQ(buffer.width(), static_cast<std::size_t>(c.width));
        EXPECT_EQ(buffer.height(), static_cast<std::size_t>(c.height));
        EXPECT_EQ(buffer.widthOfPlane(0), static_cast<std::size_t>(c.width));
        EXPECT_EQ(buffer.heightOfPlane(0), static_cast<std::size_t>(c.height));
        EXPECT_EQ(buffer.widthOfPlane(1), c.chromaWidth);
        EXPECT_EQ(buffer.heightOfPlane(1), c.chromaHeight);
        for (std::size_t plane = 0; plane < PixelBuffer::planeCount; ++plane) {
            // A chroma sample is a pair of bytes, so 960 of them need a row of at least 1920
            // bytes.
            const std::size_t bytesPerSample = plane == 0 ? 1 : 2;
            EXPECT_GE(buffer.bytesPerRowOfPlane(plane),
                      buffer.widthOfPlane(plane) * bytesPerSample);
            EXPECT_EQ(buffer.bytesPerRowOfPlane(plane) % PixelBuffer::rowAlignment, 0u);
        }
        // The planes do not overlap and together fill the storage exactly.
        const uint8_t* luma = buffer.baseAddressOfPlane(0);
        const uint8_t* chroma = buffer.baseAddressOfPlane(1);
        EXPECT_EQ(chroma - luma, static_cast<std::ptrdiff_t>(buffer.bytesPerRowOfPlane(0) *
                                                             buffer.heightOfPlane(0)));
        EXPECT_EQ(buffer.dataSize(), static_cast<std::size_t>(chroma - luma) +
                                         buffer.bytesPerRowOfPlane(1) * buffer.heightOfPlane(1));
        // A plane index past the last one is answered with null and zero.
        EXPECT_EQ(buffer.baseAddressOfPlane(2), nullptr);
        EXPECT_EQ(buffer.widthOfPlane(2), 0u);
    }
}

TEST(PixelBuffer, FillPaintsEveryVisibleSample) {
    // Odd sizes bring the rounded-up chroma column and row into the check: 33 × 17 luma goes with
    // 17 × 9 chroma. The two chroma values differ, so swapped bytes would show.
    auto made = PixelBuffer::makeFilled(pixelFormat420f, 33, 17, 0x10, 0x80, 0xF0);
    ASSERT_TRUE(made.has_value());
    const PixelBuffer& buffer = **made;
    EXPECT_EQ(buffer.pixelFormatType(), pixelFormat420f);

    // Mismatches are summed and checked once, so a bad fill gives one failure and not hundreds.
    int wrong = 0;
    for (std::size_t row = 0; row < buffer.heightOfPlane(0); ++row) {
        const uint8_t* line = buffer.baseAddressOfPlane(0) + row * buffer.bytesPerRowOfPlane(0);
        for (std::size_t x = 0; x < buffer.widthOfPlane(0); ++x) {
            wrong += line[x] != 0x10;
        }
    }
    for (std::size_t row = 0; row < buffer.heightOfPlane(1); ++row) {
        const uint8_t* line = buffer.baseAddressOfPlane(1) + row * buffer.bytesPerRowOfPlane(1);
        for (std::size_t x = 0; x < buffer.widthOfPlane(1); ++x) {
            wrong += line[2 * x] != 0x80;
            wrong += line[2 * x + 1] != 0xF0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PixelBuffer, AnImageOverOthersMemoryShowsItInPlaceAndLetsItsOwnerGoWithIt) {
    // 20 × 3 NV12 rows at a pitch of 24, as a driver might lay out a buffer.
    std::vector<uint8_t> memory(24 * 3 + 24 * 2, 0);
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watched = owner;
    // The owner is moved in, which leaves the image with the only strong reference; a copy kept
    // here would stop watched from expiring below. Chroma starts at byte 72, after three luma rows
    // of 24.
    auto made = PixelBuffer::makeWrapping(pixelFormat420v, 20, 3, {memory.data(), 24},
                                          {memory.data() + 72, 24}, std::move(owner));
    ASSERT_TRUE(made.has_value());
    const PixelBuffer& buffer = **made;
    EXPECT_FALSE(buffer.ownsStorage());
    EXPECT_EQ(buffer.storageIdentity(), memory.data());
    EXPECT_EQ(buffer.baseAddressOfPlane(1), memory.data() + 72);
    EXPECT_EQ(buffer.bytesPerRowOfPlane(0), 24u);
    EXPECT_EQ(buffer.bytesPerRowOfPlane(1), 24u);
    EXPECT_EQ(buffer.heightOfPlane(1), 2u);
    EXPECT_EQ(buffer.dataSize(), memory.size());
    EXPECT_FALSE(watched.expired()) << "held while the image lives";
    // This destroys the image, so the reference named buffer must not be used from here on.
    made->reset();
    EXPECT_TRUE(watched.expired()) << "let go with the image";

    struct Case {
        const char* what;
        FourCC format;
        int32_t width;
        PixelBuffer::Plane luma;
        PixelBuffer::Plane chroma;
        bool owned;
    };
    uint8_t* at = memory.data();
    // Each row breaks one rule. At width 21 the chroma row holds 11 pairs, or 22 bytes, so a pitch
    // of 21 is one short while the luma pitch of 24 still fits.
    const Case refused[] = {
        {"another pixel format", fourCC("yuvs"), 20, {at, 24}, {at + 72, 24}, true},
        {"no width", pixelFormat420v, 0, {at, 24}, {at + 72, 24}, true},
        {"a luma pitch shorter than a row", pixelFormat420v, 20, {at, 19}, {at + 72, 24}, true},
        {"a chroma pitch shorter than a row", pixelFormat420v, 21, {at, 24}, {at + 72, 21}, true},
        {"no chroma plane", pixelFormat420v, 20, {at, 24}, {nullptr, 24}, true},
        {"no owner", pixelFormat420v, 20, {at, 24}, {at + 72, 24}, false},
    };
    for (const auto& c : refused) {
        auto result = PixelBuffer::makeWrapping(c.format, c.width, 3, c.luma, c.chroma,
                                                c.owned ? std::make_shared<int>(0) : nullptr);
        EXPECT_FALSE(result.has_value()) << c.what;
    }
}

}  // namespace
}  // namespace cm
