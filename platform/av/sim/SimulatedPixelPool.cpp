#include "platform/av/sim/SimulatedPixelPool.h"

#include <algorithm>
#include <cstring>

#include "platform/cm/PixelBuffer.h"

namespace av {

namespace {
bool fits(const cm::PixelBuffer& buffer, cm::FourCC pixelFormat, int32_t width, int32_t height) {
    return buffer.pixelFormatType() == pixelFormat &&
           buffer.width() == static_cast<std::size_t>(width) &&
           buffer.height() == static_cast<std::size_t>(height);
}
}  // namespace

SimulatedPixelPool::SimulatedPixelPool(std::size_t capacity) : capacity_(capacity) {}

std::shared_ptr<cm::PixelBuffer> SimulatedPixelPool::image(cm::FourCC pixelFormat, int32_t width,
                                                           int32_t height,
                                                           const TestCardCaption& caption) {
    // Only the pool can hand out a new reference, so a count of 1 means nobody else holds it.
    auto isFree = [](const Entry& entry) { return entry.buffer.use_count() == 1; };
    for (auto& entry : entries_) {
        if (isFree(entry) && fits(*entry.buffer, pixelFormat, width, height)) {
            // The count is read without ordering. Taking the reference first is an acquiring
            // update of that count (libstdc++ updates it acquire-release), so the repaint is
            // ordered after whatever the last holder, maybe on another thread, did with the pixels
            // before letting go.
            auto taken = entry.buffer;
            paint(entry, caption);
            return taken;
        }
    }

    auto made = cm::PixelBuffer::make(pixelFormat, width, height);
    if (!made) {
        return nullptr;
    }
    allocations_.fetch_add(1);
    Entry fresh{std::move(*made), {}};
    paint(fresh, caption);

    if (entries_.size() < capacity_) {
        entries_.push_back(fresh);
        return fresh.buffer;
    }
    // Full: an idle image of another size (the format changed) makes room; otherwise this frame's
    // image is not kept.
    auto stale = std::find_if(entries_.begin(), entries_.end(), isFree);
    if (stale != entries_.end()) {
        *stale = fresh;
    }
    return fresh.buffer;
}

void SimulatedPixelPool::paint(Entry& entry, const TestCardCaption& caption) {
    auto& buffer = *entry.buffer;
    entry.card.paint(
        {buffer.baseAddressOfPlane(0), buffer.bytesPerRowOfPlane(0), buffer.baseAddressOfPlane(1),
         buffer.bytesPerRowOfPlane(1), buffer.width(), buffer.height()},
        caption);
}

}  // namespace av
