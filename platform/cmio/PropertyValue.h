#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/cm/Time.h"

namespace cmio {

// The value of a property: a text, a number (integral or not), a media time, or opaque bytes.
using PropertyValue = std::variant<std::string, int64_t, double, cm::Time, std::vector<uint8_t>>;

}  // namespace cmio
