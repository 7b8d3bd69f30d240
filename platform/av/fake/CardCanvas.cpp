/*
 * Keeps an NV12 image in one allocation, unpadded luma first, then chroma whose stride rounds up
 * to whole Cb/Cr pairs for odd widths.
 */
#include "platform/av/fake/CardCanvas.h"

namespace av {

CardCanvas::CardCanvas(std::size_t width, std::size_t height) {
    const std::size_t chromaStride = (width + 1) / 2 * 2;
    const std::size_t luma = width * height;
    pixels_.resize(luma + chromaStride * ((height + 1) / 2));
    planes_ = {pixels_.data(), width, pixels_.data() + luma, chromaStride, width, height};
}

const Nv12Planes& CardCanvas::paint(const TestCardCaption& caption) {
    card_.paint(planes_, caption);
    return planes_;
}

}  // namespace av
