#pragma once

#include <nlohmann/json.hpp>

namespace sdbus {
class Variant;
}

// One property value as the controlling program gives it in JSON: texts and numbers as they are,
// bytes as an array of numbers, a media time as an object of its four fields. A value of any
// other type is its D-Bus signature under "type", so a script sees that it is there.
nlohmann::ordered_json valueJson(const sdbus::Variant& value);
