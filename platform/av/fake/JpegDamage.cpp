#include "platform/av/fake/JpegDamage.h"

#include <optional>

namespace av {

namespace {

constexpr uint8_t markerSof0 = 0xC0;
constexpr uint8_t markerDht = 0xC4;
constexpr uint8_t markerSoi = 0xD8;
constexpr uint8_t markerSos = 0xDA;
constexpr uint8_t markerDqt = 0xDB;
constexpr int flippedBits = 8;
// A scan of little but 0xFF bytes has few bits to flip; the search for them stops.
constexpr int maxTries = 1000;

struct Segment {
    std::size_t at = 0;      // of its 0xFF
    std::size_t length = 0;  // from the 0xFF to the end of its payload
    uint8_t marker = 0;
};

// The segments before the scan's data, with the start of that data; nothing for bytes that do
// not walk as a JPEG.
struct Layout {
    std::vector<Segment> segments;
    std::size_t scanData = 0;
};

std::optional<Layout> layoutOf(std::span<const uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != markerSoi) {
        return std::nullopt;
    }
    Layout layout;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) {
            return std::nullopt;
        }
        layout.segments.push_back({at, 2 + length, marker});
        at += 2 + length;
        if (marker == markerSos) {
            layout.scanData = at;
            return layout;
        }
    }
    return std::nullopt;
}

const Segment* find(const Layout& layout, uint8_t marker) {
    for (const auto& segment : layout.segments) {
        if (segment.marker == marker) {
            return &segment;
        }
    }
    return nullptr;
}

std::vector<uint8_t> without(std::span<const uint8_t> jpeg, const Layout& layout, uint8_t marker) {
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + 2);
    std::size_t from = 2;
    for (const auto& segment : layout.segments) {
        if (segment.marker == marker) {
            result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from),
                          jpeg.begin() + static_cast<std::ptrdiff_t>(segment.at));
            from = segment.at + segment.length;
        }
    }
    result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.end());
    return result;
}

uint64_t nextRandom(uint64_t& state) {
    // SplitMix64: reproducible from the seed alone.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

std::vector<uint8_t> JpegDamage::apply(FrameDamage damage, std::span<const uint8_t> jpeg,
                                       uint64_t seed) {
    std::vector<uint8_t> result(jpeg.begin(), jpeg.end());
    const auto layout = layoutOf(jpeg);
    if (!layout) {
        return result;
    }
    const Segment* frame = find(*layout, markerSof0);
    // The frame header: length, precision, height, width, component count, then per component
    // its id, its sampling byte and its table selector.
    const bool twoComponents = frame != nullptr && frame->length >= 2 + 2 + 6 + 3 * 2;
    const std::size_t end =
        result.size() >= 2 && result[result.size() - 2] == 0xFF ? result.size() - 2 : result.size();
    switch (damage) {
        case FrameDamage::truncated:
            if (layout->scanData < end) {
                result.resize(layout->scanData + (end - layout->scanData) / 2);
            }
            break;
        case FrameDamage::bitFlips: {
            if (end <= layout->scanData + 1) {
                break;
            }
            uint64_t state = seed;
            for (int flipped = 0, tries = 0; flipped < flippedBits && tries < maxTries; ++tries) {
                const std::size_t at =
                    layout->scanData + nextRandom(state) % (end - layout->scanData);
                const uint8_t bit = static_cast<uint8_t>(1u << (nextRandom(state) % 8));
                // 0xFF bytes and the stuffed byte after them are the data's framing, not its
                // entropy code; the flip must not make a new one either.
                if (result[at] == 0xFF || result[at - 1] == 0xFF || (result[at] ^ bit) == 0xFF) {
                    continue;
                }
                result[at] ^= bit;
                ++flipped;
            }
            break;
        }
        case FrameDamage::samplingByte:
            if (twoComponents) {
                uint8_t& sampling = result[frame->at + 11];
                sampling = sampling == 0x22 ? 0x21 : 0x22;
            }
            break;
        case FrameDamage::tableIdByte:
            if (twoComponents) {
                // Encoders define tables 0 and 1; 3 is a valid selector that names nothing.
                result[frame->at + 15] = 3;
            }
            break;
        case FrameDamage::sizeByte:
            if (frame != nullptr && frame->length >= 2 + 2 + 5) {
                result[frame->at + 5] ^= 0x01;  // the height's high byte: 256 rows off
            }
            break;
        case FrameDamage::missingHuffmanTables:
            return without(jpeg, *layout, markerDht);
        case FrameDamage::missingQuantisationTables:
            return without(jpeg, *layout, markerDqt);
        default:
            break;
    }
    return result;
}

}  // namespace av
