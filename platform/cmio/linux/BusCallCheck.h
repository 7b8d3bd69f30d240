#pragma once

#include <optional>

#include "platform/cmio/linux/BusContract.h"

struct sd_bus_message;

namespace cmio {

// The bounds a call to the camera's objects must keep before anything of it is decoded: the
// arguments' signature for the member called, texts of at most bus::maxTextBytes, arrays of at
// most bus::maxArrayEntries, variants nested at most bus::maxVariantDepth deep, and no key given
// twice in SetProperties. It only walks the message (an array of fixed-size values is measured,
// not read), so a call of any size is refused in time proportional to what the bounds allow.
// The message is left rewound, as it came.
namespace BusCallCheck {

// Why the call is refused (as invalidArgsError), or nothing when it keeps the bounds. Members
// the contract does not name are left to the bus library.
std::optional<bus::CallFailure> refusal(sd_bus_message* call);

}  // namespace BusCallCheck

}  // namespace cmio
