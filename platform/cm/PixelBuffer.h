#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/cm/FourCC.h"
#include "platform/cm/Status.h"

namespace cm {

// An NV12 image: a luma plane of width × height bytes and an interleaved Cb/Cr plane of half the
// width and height (rounded up) in pairs, in pixel format '420v' or '420f'. It is a reference
// type: every sample buffer that carries the image holds this one object, and its planes live in
// one storage whose identity is observable, so a benchmark can tell that no pixel was copied. Rows
// of an image made here are padded to 16 bytes; an image over someone else's memory (a camera's
// buffer) has that memory's row pitch. Consumers must honour bytesPerRow.
class PixelBuffer {
    struct Token {};

  public:
    static constexpr std::size_t planeCount = 2;
    static constexpr std::size_t rowAlignment = 16;

    // A zero-filled image. Fails with invalidParameter for another pixel format or a width or
    // height of 0 or less.
    static std::expected<std::shared_ptr<PixelBuffer>, Status> make(FourCC pixelFormat,
                                                                    int32_t width, int32_t height);
    // An image of one colour.
    static std::expected<std::shared_ptr<PixelBuffer>, Status> makeFilled(
        FourCC pixelFormat, int32_t width, int32_t height, uint8_t luma, uint8_t cb, uint8_t cr);

    // Where one plane of an image over someone else's memory lies.
    struct Plane {
        uint8_t* base = nullptr;
        std::size_t bytesPerRow = 0;
    };
    // An image over memory it does not own, as a camera buffer mapped from a driver: the planes
    // stay where they are, and `owner` is held for as long as the image lives and let go with it
    // (the last reference to the image going gives the memory back). Fails with
    // invalidParameter for another pixel format, a size of 0 or less, a missing plane or a row
    // pitch shorter than the plane's row.
    static std::expected<std::shared_ptr<PixelBuffer>, Status> makeWrapping(
        FourCC pixelFormat, int32_t width, int32_t height, Plane luma, Plane chroma,
        std::shared_ptr<const void> owner);

    PixelBuffer(Token, FourCC pixelFormat, std::size_t width, std::size_t height);
    PixelBuffer(Token, FourCC pixelFormat, std::size_t width, std::size_t height, Plane luma,
                Plane chroma, std::shared_ptr<const void> owner);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    FourCC pixelFormatType() const { return pixelFormat_; }
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }

    // Plane 0 is luma, plane 1 the interleaved chroma; a plane's width counts its samples (a
    // Cb/Cr pair is one). An index of planeCount or more gives 0 or nullptr.
    std::size_t widthOfPlane(std::size_t plane) const;
    std::size_t heightOfPlane(std::size_t plane) const;
    std::size_t bytesPerRowOfPlane(std::size_t plane) const;
    uint8_t* baseAddressOfPlane(std::size_t plane);
    const uint8_t* baseAddressOfPlane(std::size_t plane) const;
    // The bytes of both planes, their row padding included.
    std::size_t dataSize() const;
    // Whether the pixels live in storage of the image's own (false: over someone else's memory).
    bool ownsStorage() const { return !owner_; }

    // Paints the whole image one colour; cheap enough for synthetic frames.
    void fill(uint8_t luma, uint8_t cb, uint8_t cr);

    // Names the storage that holds the pixels: fixed for the image's life and unlike every other
    // live image's, so a copy of the pixels shows as a different identity.
    const void* storageIdentity() const { return planes_[0].base; }

  private:
    const FourCC pixelFormat_;
    const std::size_t width_;
    const std::size_t height_;
    std::vector<uint8_t> storage_;
    Plane planes_[planeCount];
    const std::shared_ptr<const void> owner_;
};

}  // namespace cm
