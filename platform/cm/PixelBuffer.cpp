/*
 * Builds two-plane 4:2:0 images, either in a vector of their own or over planes supplied by the
 * caller, and answers questions about plane geometry for both. The factories check format, size
 * and planes before they construct, because the constructors check nothing. Row pitches of owned
 * images come from the helpers here, while the accessors and fill use the pitch stored with each
 * plane, so they work for both kinds.
 */
#include "platform/cm/PixelBuffer.h"

#include <algorithm>
#include <cstring>

namespace cm {

namespace {

// Rounds up to a multiple of rowAlignment: 33 becomes 48, and 48 stays 48.
std::size_t alignedRow(std::size_t bytes) {
    return (bytes + PixelBuffer::rowAlignment - 1) / PixelBuffer::rowAlignment *
           PixelBuffer::rowAlignment;
}

std::size_t lumaRowBytes(std::size_t width) {
    return alignedRow(width);
}
std::size_t chromaWidth(std::size_t width) {
    // Rounding up gives an odd last column its own chroma sample: width 5 needs 3.
    return (width + 1) / 2;
}
std::size_t chromaHeight(std::size_t height) {
    return (height + 1) / 2;
}
std::size_t chromaRowBytes(std::size_t width) {
    // Each Cb/Cr pair takes two bytes: width 33 gives 17 pairs, so 34 bytes, padded to 48.
    return alignedRow(chromaWidth(width) * 2);
}

}  // namespace

std::expected<std::shared_ptr<PixelBuffer>, Status> PixelBuffer::make(FourCC pixelFormat,
                                                                      int32_t width,
                                                                      int32_t height) {
    if ((pixelFormat != pixelFormat420v && pixelFormat != pixelFormat420f) || width <= 0 ||
        height <= 0) {
        return std::unexpected(Status::invalidParameter());
    }
    return std::make_shared<PixelBuffer>(Token{}, pixelFormat, static_cast<std::size_t>(width),
                                         static_cast<std::size_t>(height));
}

std::expected<std::shared_ptr<PixelBuffer>, Status> PixelBuffer::makeFilled(
    FourCC pixelFormat, int32_t width, int32_t height, uint8_t luma, uint8_t cb, uint8_t cr) {
    auto buffer = make(pixelFormat, width, height);
    if (buffer) {
        (*buffer)->fill(luma, cb, cr);
    }
    return buffer;
}

std::expected<std::shared_ptr<PixelBuffer>, Status> PixelBuffer::makeWrapping(
    FourCC pixelFormat, int32_t width, int32_t height, Plane luma, Plane chroma,
    std::shared_ptr<const void> owner) {
    // For an odd width the chroma row is a byte longer than the luma row: width 5 needs a pitch of
    // at least 5 for luma and 6 for chroma.
    if ((pixelFormat != pixelFormat420v && pixelFormat != pixelFormat420f) || width <= 0 ||
        height <= 0 || luma.base == nullptr || chroma.base == nullptr || !owner ||
        luma.bytesPerRow < static_cast<std::size_t>(width) ||
        chroma.bytesPerRow < chromaWidth(static_cast<std::size_t>(width)) * 2) {
        return std::unexpected(Status::invalidParameter());
    }
    return std::make_shared<PixelBuffer>(Token{}, pixelFormat, static_cast<std::size_t>(width),
                                         static_cast<std::size_t>(height), luma, chroma,
                                         std::move(owner));
}

// storage_ is declared before planes_, so it is allocated and zeroed by the time the plane
// pointers are taken from it. It must not be resized later, or they would dangle. A 5 × 3 image
// takes 16 × 3 luma and 16 × 2 chroma bytes, 80 in all, with chroma at offset 48.
PixelBuffer::PixelBuffer(Token, FourCC pixelFormat, std::size_t width, std::size_t height)
    : pixelFormat_(pixelFormat),
      width_(width),
      height_(height),
      storage_(lumaRowBytes(width) * height + chromaRowBytes(width) * chromaHeight(height)),
      planes_{{storage_.data(), lumaRowBytes(width)},
              {storage_.data() + lumaRowBytes(width) * height, chromaRowBytes(width)}} {}

// storage_ stays empty here, and the non-null owner_ is what makes ownsStorage() false.
PixelBuffer::PixelBuffer(Token, FourCC pixelFormat, std::size_t width, std::size_t height,
                         Plane luma, Plane chroma, std::shared_ptr<const void> owner)
    : pixelFormat_(pixelFormat),
      width_(width),
      height_(height),
      planes_{luma, chroma},
      owner_(std::move(owner)) {}

std::size_t PixelBuffer::dataSize() const {
    return planes_[0].bytesPerRow * height_ + planes_[1].bytesPerRow * chromaHeight(height_);
}

std::size_t PixelBuffer::widthOfPlane(std::size_t plane) const {
    return plane == 0 ? width_ : plane == 1 ? chromaWidth(width_) : 0;
}

std::size_t PixelBuffer::heightOfPlane(std::size_t plane) const {
    return plane == 0 ? height_ : plane == 1 ? chromaHeight(height_) : 0;
}

std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    return plane < planeCount ? planes_[plane].bytesPerRow : 0;
}

uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) {
    return plane < planeCount ? planes_[plane].base : nullptr;
}

const uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    return plane < planeCount ? planes_[plane].base : nullptr;
}

void PixelBuffer::fill(uint8_t luma, uint8_t cb, uint8_t cr) {
    // Row padding is written too, so a wrapped plane must be writable for its full pitch, even in
    // the last row.
    std::memset(baseAddressOfPlane(0), luma, bytesPerRowOfPlane(0) * heightOfPlane(0));
    uint8_t* chroma = baseAddressOfPlane(1);
    const std::size_t rowBytes = bytesPerRowOfPlane(1);
    // Testing i + 1 keeps the pair inside the row when a wrapped plane has an odd pitch.
    for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
        chroma[i] = cb;
        chroma[i + 1] = cr;
    }
    // Row 0 now holds the pattern and is the source for the others, so copying starts at row 1.
    for (std::size_t row = 1; row < heightOfPlane(1); ++row) {
        std::memcpy(chroma + row * rowBytes, chroma, rowBytes);
    }
}

}  // namespace cm
