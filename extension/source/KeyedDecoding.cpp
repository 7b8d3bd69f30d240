/*
 * Reads fields out of a JSON object and returns each failure as a DecodingError. Both public
 * readers go through member first, which settles that the container is an object and the key is
 * present and not null, and then check the value's type themselves. Their errors carry the local
 * key alone; a caller one level out adds its own with nestedIn.
 */
#include "extension/source/KeyedDecoding.h"

#include <string>

namespace holvane {

namespace KeyedDecoding {

namespace {

using Json = nlohmann::ordered_json;

std::expected<const Json*, DecodingError> member(const Json& container, const char* key) {
    // The path stays empty here because the container itself is wrong, so nestedIn later gives the
    // outer key without a trailing dot.
    if (!container.is_object()) {
        return std::unexpected(
            DecodingError{DecodingError::Kind::typeMismatch, "", "Expected a keyed object."});
    }
    const auto found = container.find(key);
    if (found == container.end()) {
        return std::unexpected(DecodingError{DecodingError::Kind::keyNotFound, key,
                                             std::string("No value for key \"") + key + "\"."});
    }
    if (found->is_null()) {
        return std::unexpected(DecodingError{DecodingError::Kind::valueNotFound, key,
                                             std::string("Null value for key \"") + key + "\"."});
    }
    // Points into container, so the result holds only while the caller keeps that object alive and
    // unchanged.
    return &*found;
}

}  // namespace

std::expected<const Json*, DecodingError> object(const Json& container, const char* key) {
    auto found = member(container, key);
    if (found && !(*found)->is_object()) {
        return std::unexpected(
            DecodingError{DecodingError::Kind::typeMismatch, key, "Expected a keyed object."});
    }
    return found;
}

std::expected<int64_t, DecodingError> integer(const Json& container, const char* key, int64_t low,
                                              int64_t high) {
    auto found = member(container, key);
    if (!found) {
        return std::unexpected(found.error());
    }
    const Json& value = **found;
    if (!value.is_number_integer()) {
        return std::unexpected(
            DecodingError{DecodingError::Kind::typeMismatch, key, "Expected an integer."});
    }
    // Non-negative numbers are read as unsigned; above 2^63 - 1 they would wrap as signed.
    bool fits = false;
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        // A negative high rejects every unsigned value before the cast could turn it into a huge
        // bound. With [1, 100], 0 fails on low and 101 on high.
        fits = high >= 0 && number <= static_cast<uint64_t>(high) &&
               (low <= 0 || number >= static_cast<uint64_t>(low));
    } else {
        const int64_t number = value.get<int64_t>();
        fits = number >= low && number <= high;
    }
    if (!fits) {
        return std::unexpected(DecodingError{DecodingError::Kind::dataCorrupted, key,
                                             "Parsed number " + value.dump() + " does not fit."});
    }
    return value.get<int64_t>();
}

}  // namespace KeyedDecoding

}  // namespace holvane
