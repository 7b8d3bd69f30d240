/*
 * Prefixes the key path on a copy: "milliFPS" nested in "rate" becomes "rate.milliFPS".
 */
#include "extension/source/DecodingError.h"

namespace holvane {

DecodingError DecodingError::nestedIn(const std::string& key) const {
    DecodingError outer = *this;
    outer.codingPath = codingPath.empty() ? key : key + "." + codingPath;
    return outer;
}

}  // namespace holvane
