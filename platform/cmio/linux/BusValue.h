#pragma once

#include <sdbus-c++/Types.h>

#include "platform/cmio/linux/BusContract.h"

#include <cstdint>
#include <expected>
#include <string>

#include "platform/cmio/PropertyValue.h"

namespace cmio {

// A property value as it travels on the session bus: a text as "s", an integer as "x", a real as
// "d", bytes as "ay" and a media time as the structure (value "x", timescale "i", flags "u",
// epoch "x"). Variants are not thread-safe: use them on the bus's own thread only.
using BusTime = bus::Time;

BusTime busTime(const cm::Time& time);
sdbus::Variant busValue(const PropertyValue& value);
// The property value a variant carries, or the variant's signature when it is none of the five.
std::expected<PropertyValue, std::string> propertyValue(const sdbus::Variant& variant);

}  // namespace cmio
