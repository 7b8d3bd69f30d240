#pragma once

#include <cstdint>
#include <expected>

#include <nlohmann/json.hpp>

#include "extension/source/DecodingError.h"

namespace holvane {

// Reading the fields of a keyed serialised object (a JSON object), shared by the video mode
// values: each read names the key it failed on.
namespace KeyedDecoding {

// The object under `key` of `container`.
std::expected<const nlohmann::ordered_json*, DecodingError> object(
    const nlohmann::ordered_json& container, const char* key);

// The integer under `key`, which must lie within [low, high].
std::expected<int64_t, DecodingError> integer(const nlohmann::ordered_json& container,
                                              const char* key, int64_t low, int64_t high);

}  // namespace KeyedDecoding

}  // namespace holvane
