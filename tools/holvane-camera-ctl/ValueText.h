#pragma once

#include <string>

namespace sdbus {
class Variant;
}

// One property value as the controlling program prints it: a text as it is, numbers in decimal,
// bytes in hexadecimal, a media time as value/timescale with its flags and epoch. A value of any
// other type shows its D-Bus signature, so an unexpected answer is visible rather than hidden.
std::string valueText(const sdbus::Variant& value);
