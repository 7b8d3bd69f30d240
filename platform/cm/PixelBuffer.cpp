#include "platform/cm/PixelBuffer.h"

#include <algorithm>
#include <cstring>

namespace cm {

namespace {

std::size_t alignedRow(std::size_t bytes) {
    return (bytes + PixelBuffer::rowAlignment - 1) / PixelBuffer::rowAlignment *
           PixelBuffer::rowAlignment;
}

std::size_t lumaRowBytes(std::size_t width) {
    return alignedRow(width);
}
std::size_t chromaWidth(std::size_t width) {
    return (width + 1) / 2;
}
std::size_t chromaHeight(std::size_t height) {
    return (height + 1) / 2;
}
std::size_t chromaRowBytes(std::size_t width) {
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

PixelBuffer::PixelBuffer(Token, FourCC pixelFormat, std::size_t width, std::size_t height)
    : pixelFormat_(pixelFormat),
      width_(width),
      height_(height),
      storage_(lumaRowBytes(width) * height + chromaRowBytes(width) * chromaHeight(height)) {}

std::size_t PixelBuffer::widthOfPlane(std::size_t plane) const {
    return plane == 0 ? width_ : plane == 1 ? chromaWidth(width_) : 0;
}

std::size_t PixelBuffer::heightOfPlane(std::size_t plane) const {
    return plane == 0 ? height_ : plane == 1 ? chromaHeight(height_) : 0;
}

std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    return plane == 0 ? lumaRowBytes(width_) : plane == 1 ? chromaRowBytes(width_) : 0;
}

std::size_t PixelBuffer::planeOffset(std::size_t plane) const {
    return plane == 0 ? 0 : lumaRowBytes(width_) * height_;
}

uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) {
    return plane < planeCount ? storage_.data() + planeOffset(plane) : nullptr;
}

const uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    return plane < planeCount ? storage_.data() + planeOffset(plane) : nullptr;
}

void PixelBuffer::fill(uint8_t luma, uint8_t cb, uint8_t cr) {
    std::memset(baseAddressOfPlane(0), luma, bytesPerRowOfPlane(0) * heightOfPlane(0));
    uint8_t* chroma = baseAddressOfPlane(1);
    const std::size_t rowBytes = bytesPerRowOfPlane(1);
    for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
        chroma[i] = cb;
        chroma[i + 1] = cr;
    }
    for (std::size_t row = 1; row < heightOfPlane(1); ++row) {
        std::memcpy(chroma + row * rowBytes, chroma, rowBytes);
    }
}

}  // namespace cm
