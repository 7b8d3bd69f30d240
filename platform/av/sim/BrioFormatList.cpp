/*
 * Builds a list of simulated camera formats from JSON text, either the copy built into the program
 * or text given by the caller. parse() checks the document and its text fields, then hands each
 * format to parseFormat(), which hands each frame-rate range to parseRange(). Errors travel up as
 * text and the first one ends the whole parse, so a caller gets a complete list or a reason.
 * uniqueID() stands apart and only composes an identifier.
 */
#include "platform/av/sim/BrioFormatList.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/cm/FourCC.h"

namespace av::sim {

// Generated at build time from brio-formats.json.
std::string_view brioFormatsJson();

namespace {

using nlohmann::json;

std::expected<std::string, std::string> stringField(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::unexpected(std::string("missing text \"") + key + "\"");
    }
    return found->get<std::string>();
}

// An integer within [low, high], from any JSON integer (unsigned ones above 2^63 included).
std::optional<int64_t> integerIn(const json& value, int64_t low, int64_t high) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    // Reading a larger unsigned number as int64_t would wrap it, turning 18446744073709551615 into
    // -1, which could then pass the range test.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()}) {
        return std::nullopt;
    }
    const int64_t number = value.get<int64_t>();
    if (number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

// A duration is written as [value, timescale].
std::expected<cm::Time, std::string> durationField(const json& range, const char* key) {
    const auto found = range.find(key);
    if (found == range.end() || !found->is_array() || found->size() != 2) {
        return std::unexpected(std::string("\"") + key + "\" is not [value, timescale]");
    }
    const auto value = integerIn((*found)[0], std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max());
    // The upper bound makes the cast to int32_t below lossless; the value itself may be zero or
    // negative, so [0, 1] is accepted.
    const auto timescale = integerIn((*found)[1], 1, std::numeric_limits<int32_t>::max());
    if (!value || !timescale) {
        return std::unexpected(std::string("\"") + key +
                               "\" needs a 64-bit value and a positive 32-bit timescale");
    }
    return cm::Time::make(*value, static_cast<int32_t>(*timescale));
}

std::expected<FrameRateRange, std::string> parseRange(const json& range) {
    if (!range.is_object()) {
        return std::unexpected("a range is not an object");
    }
    auto minDuration = durationField(range, "minDuration");
    if (!minDuration) {
        return std::unexpected(minDuration.error());
    }
    auto maxDuration = durationField(range, "maxDuration");
    if (!maxDuration) {
        return std::unexpected(maxDuration.error());
    }
    // The rate is read from the text, not derived from minDuration, and may be written as 30 or
    // 30.0.
    const auto rate = range.find("maxFrameRate");
    if (rate == range.end() || !rate->is_number()) {
        return std::unexpected("missing number \"maxFrameRate\"");
    }
    return FrameRateRange{*minDuration, *maxDuration, rate->get<double>()};
}

std::expected<std::shared_ptr<CaptureDeviceFormat>, std::string> parseFormat(const json& format) {
    if (!format.is_object()) {
        return std::unexpected("a format is not an object");
    }
    auto subtype = stringField(format, "subtype");
    if (!subtype) {
        return std::unexpected(subtype.error());
    }
    // Counts bytes, and is what allows the four characters to be indexed below.
    if (subtype->size() != 4) {
        return std::unexpected("subtype \"" + *subtype + "\" is not four characters");
    }
    int32_t size[2] = {0, 0};
    const char* keys[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
        const auto found = format.find(keys[i]);
        const auto number = found == format.end()
                                ? std::nullopt
                                : integerIn(*found, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max());
        // Zero and negative sizes pass this test, which covers only presence and range; creating
        // the description is what refuses them.
        if (!number) {
            return std::unexpected(std::string("\"") + keys[i] + "\" is not a 32-bit integer");
        }
        size[i] = static_cast<int32_t>(*number);
    }
    const char code[5] = {(*subtype)[0], (*subtype)[1], (*subtype)[2], (*subtype)[3], '\0'};
    auto description = cm::VideoFormatDescription::create(cm::fourCC(code), size[0], size[1]);
    if (!description) {
        return std::unexpected("format " + *subtype + " has no positive size");
    }
    const auto ranges = format.find("ranges");
    // The list must be there but may be empty, which gives a format with no ranges.
    if (ranges == format.end() || !ranges->is_array()) {
        return std::unexpected("missing list \"ranges\"");
    }
    std::vector<FrameRateRange> parsed;
    for (const json& range : *ranges) {
        auto one = parseRange(range);
        if (!one) {
            return std::unexpected(one.error());
        }
        parsed.push_back(*one);
    }
    return CaptureDeviceFormat::create(*description, std::move(parsed));
}

}  // namespace

BrioFormatList BrioFormatList::embedded() {
    auto list = parse(brioFormatsJson());
    if (!list) {
        // An embedded list that does not parse leaves nothing to return, so the program prints the
        // reason and ends.
        std::fprintf(stderr, "embedded BRIO format list: %s\n", list.error().c_str());
        std::terminate();
    }
    return std::move(*list);
}

std::expected<BrioFormatList, std::string> BrioFormatList::parse(std::string_view text) {
    // With no callback and exceptions turned off, malformed text comes back as a discarded value
    // instead of throwing.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::unexpected("not a JSON object");
    }
    BrioFormatList list;
    std::pair<std::string*, const char*> texts[] = {
        {&list.modelID, "modelID"},
        {&list.uniqueIDExample, "uniqueIDExample"},
    };
    for (auto& [field, key] : texts) {
        auto value = stringField(document, key);
        if (!value) {
            return std::unexpected(value.error());
        }
        *field = std::move(*value);
    }
    const auto formats = document.find("formats");
    if (formats == document.end() || !formats->is_array()) {
        return std::unexpected("missing list \"formats\"");
    }
    // One bad format refuses the whole list, unlike V4l2FormatList::from(), which skips what it
    // cannot use.
    for (const json& format : *formats) {
        auto one = parseFormat(format);
        if (!one) {
            return std::unexpected(one.error());
        }
        list.formats.push_back(std::move(*one));
    }
    return list;
}

std::string BrioFormatList::uniqueID(uint32_t locationID) {
    // The location fills the upper 32 bits, the vendor starts at bit 16 and the product at bit 0;
    // widening comes first because a 32-bit value cannot be shifted by 32. Location 0x14200000
    // with vendor 0x1111 and product 0x2222 would give 0x1420000011112222.
    const uint64_t id = (uint64_t{locationID} << 32) | (uint64_t{vendorID} << 16) | productID;
    // Room for the prefix, 16 hex digits and the terminator; %llx adds no leading zeros, so a
    // small location gives shorter text.
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

}  // namespace av::sim
