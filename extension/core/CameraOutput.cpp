/*
 * Converts an output to and from its one text form. Parsing splits the text at colons, reads the
 * numbers under wide type limits, applies the narrower mode limits, and finally writes the result
 * back and compares it with the input. That last step ties parse() to storedValue(): a change to
 * the written format must be made in both, or parsing refuses every text.
 */
#include "extension/core/CameraOutput.h"

#include <array>
#include <cstddef>
#include <limits>

namespace holvane {

namespace {

// The longest text that can be accepted, "1:4294967295:4096:2160:120000", has 29 characters, so
// this bound only cuts off hopeless input early.
constexpr size_t longestText = 48;
constexpr size_t fieldCount = 5;

// An optional sign and one or more ASCII digits, within [low, high]. Accumulates in unsigned
// 64 bits and stops before the magnitude passes 2^63, so no length of digits overflows.
std::optional<int64_t> decimal(std::string_view field, int64_t low, int64_t high) {
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return std::nullopt;
    }
    constexpr uint64_t limit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so the product cannot wrap. After 922337203685477580 a digit 8
        // gives exactly 2^63 and passes, while a 9 is refused.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    // A magnitude of 2^63 fits a signed 64-bit integer only as the negative minimum.
    if (!negative && magnitude == limit) {
        return std::nullopt;
    }
    // Negates while still unsigned, because negating the signed minimum would overflow.
    const int64_t value =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<CameraOutput> CameraOutput::parse(std::string_view text) {
    if (text.size() > longestText) {
        return std::nullopt;
    }
    std::array<std::string_view, fieldCount> fields;
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        // Checked before the store, so a sixth field never writes past the array. A trailing colon
        // counts too: "1:0:1920:1080:30000:" has an empty sixth field and is refused.
        if (count == fieldCount) {
            return std::nullopt;
        }
        fields[count++] =
            text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count != fieldCount || fields[0] != "1") {
        return std::nullopt;
    }
    // Zero is in range here, as it stands for any camera.
    const auto location = decimal(fields[1], 0, std::numeric_limits<uint32_t>::max());
    const auto width = decimal(fields[2], std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max());
    const auto height = decimal(fields[3], std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    const auto milliFPS = decimal(fields[4], std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max());
    if (!location || !width || !height || !milliFPS) {
        return std::nullopt;
    }
    // Width and height must be even because 4:2:0 video shares each chroma sample among a 2 × 2
    // block of pixels.
    if (*width < 160 || *width > 4096 || *height < 120 || *height > 2160 || *width % 2 != 0 ||
        *height % 2 != 0 || *milliFPS < 5000 || *milliFPS > 120000) {
        return std::nullopt;
    }
    const CameraOutput output{
        static_cast<uint32_t>(*location),
        VideoMode{{static_cast<int32_t>(*width), static_cast<int32_t>(*height)}, {*milliFPS}}};
    // Signs, leading zeros and "-0" all read as numbers above; only the canonical text is kept.
    if (storedValue(output) != text) {
        return std::nullopt;
    }
    return output;
}

std::string storedValue(const CameraOutput& output) {
    return "1:" + std::to_string(output.location) + ":" +
           std::to_string(output.mode.resolution.width) + ":" +
           std::to_string(output.mode.resolution.height) + ":" +
           std::to_string(output.mode.rate.milliFPS);
}

}  // namespace holvane
