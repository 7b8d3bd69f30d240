#include "platform/av/linux/Nv12Pool.h"

#include <algorithm>

#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"

namespace av {

Nv12Pool::Nv12Pool(std::size_t capacity) : capacity_(capacity) {}

std::shared_ptr<cm::PixelBuffer> Nv12Pool::take(uint32_t width, uint32_t height) {
    // Only the pool hands out references, so a count of 1 means nobody else holds the image.
    auto isFree = [](const std::shared_ptr<cm::PixelBuffer>& image) {
        return image.use_count() == 1;
    };
    for (const auto& image : images_) {
        if (isFree(image) && image->width() == width && image->height() == height) {
            // The count is read without ordering; the copy returned is an acquiring update of
            // it (libstdc++ updates the count acquire-release), which orders the caller's
            // overwrite after whatever the last holder did with the pixels.
            return image;
        }
    }
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        return nullptr;
    }
    auto made = cm::PixelBuffer::make(cm::pixelFormat420v, static_cast<int32_t>(width),
                                      static_cast<int32_t>(height));
    if (!made) {
        return nullptr;
    }
    allocations_.fetch_add(1);
    if (images_.size() < capacity_) {
        images_.push_back(*made);
    } else if (auto stale = std::find_if(images_.begin(), images_.end(), isFree);
               stale != images_.end()) {
        // An idle image of another size (the format changed) makes room.
        *stale = *made;
    }
    return *made;
}

}  // namespace av
