#pragma once

#include <string>

namespace holvane {

// Why a keyed serialised value could not be read back: which key, and what was wrong with it.
// Reading never substitutes a default for a bad or missing value.
struct DecodingError {
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    Kind kind = Kind::dataCorrupted;
    std::string codingPath;  // keys from the outermost object, joined by "."
    std::string debugDescription;

    // The same error seen from an object one level out, under `key`.
    DecodingError nestedIn(const std::string& key) const;

    friend bool operator==(const DecodingError&, const DecodingError&) = default;
};

}  // namespace holvane
