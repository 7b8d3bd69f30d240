#include "extension/source/DecodingError.h"

DecodingError DecodingError::nestedIn(const std::string& key) const {
    DecodingError outer = *this;
    outer.codingPath = codingPath.empty() ? key : key + "." + codingPath;
    return outer;
}
