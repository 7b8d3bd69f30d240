#include "platform/av/sim/SimulatedPixelPool.h"

#include <algorithm>
#include <cstring>

#include "platform/cm/PixelBuffer.h"

namespace av {

namespace {
constexpr uint8_t backgroundLuma = 64;
constexpr uint8_t barLuma = 235;
constexpr uint8_t neutralChroma = 128;
constexpr std::size_t barWidth = 16;
constexpr std::size_t barStep = 8;  // pixels a frame

bool fits(const cm::PixelBuffer& buffer, cm::FourCC pixelFormat, int32_t width, int32_t height) {
    return buffer.pixelFormatType() == pixelFormat &&
           buffer.width() == static_cast<std::size_t>(width) &&
           buffer.height() == static_cast<std::size_t>(height);
}
}  // namespace

SimulatedPixelPool::SimulatedPixelPool(std::size_t capacity) : capacity_(capacity) {}

std::shared_ptr<cm::PixelBuffer> SimulatedPixelPool::image(cm::FourCC pixelFormat, int32_t width,
                                                           int32_t height, uint64_t index) {
    // Only the pool can hand out a new reference, so a count of 1 means nobody else holds it.
    auto isFree = [](const Entry& entry) { return entry.buffer.use_count() == 1; };
    for (auto& entry : entries_) {
        if (isFree(entry) && fits(*entry.buffer, pixelFormat, width, height)) {
            // The count is read without ordering. Taking the reference first is an acquiring
            // update of that count (libstdc++ updates it acquire-release), so the repaint is
            // ordered after whatever the last holder, maybe on another thread, did with the pixels
            // before letting go.
            auto taken = entry.buffer;
            paint(entry, index);
            return taken;
        }
    }

    auto made = cm::PixelBuffer::makeFilled(pixelFormat, width, height, backgroundLuma,
                                            neutralChroma, neutralChroma);
    if (!made) {
        return nullptr;
    }
    allocations_.fetch_add(1);
    Entry fresh{std::move(*made), std::nullopt};
    paint(fresh, index);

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

void SimulatedPixelPool::paint(Entry& entry, uint64_t index) {
    auto& buffer = *entry.buffer;
    const std::size_t width = buffer.widthOfPlane(0);
    const std::size_t rows = buffer.heightOfPlane(0);
    const std::size_t stride = buffer.bytesPerRowOfPlane(0);
    const std::size_t bar = std::min(barWidth, width);
    const std::size_t travel = width - bar + 1;
    const std::size_t x = static_cast<std::size_t>((index * barStep) % travel);
    uint8_t* luma = buffer.baseAddressOfPlane(0);
    for (std::size_t row = 0; row < rows; ++row) {
        uint8_t* line = luma + row * stride;
        if (entry.barX) {
            std::memset(line + *entry.barX, backgroundLuma, bar);
        }
        std::memset(line + x, barLuma, bar);
    }
    entry.barX = x;
}

}  // namespace av
