#pragma once

#include <array>
#include <string_view>

#include "platform/cmio/Error.h"

namespace cmio {

// The failures that the framework itself raises, before or instead of asking a source.
enum class FrameworkError {
    serviceNotStarted,
    notConnected,
    alreadyConnected,
    unknownDevice,
    unknownStream,
    noSource,
    notAuthorized,
    alreadyStreaming,
    notStreaming,
    deviceAlreadyAdded,
    deviceNotAdded,
    streamAlreadyAdded,
    refused,
    // A caller outside the process named a property the object does not have, or sent a value
    // of a type no property takes.
    unknownProperty,
    wrongType,
};

// The case names in the order of their codes, as a caller outside the process reads them.
inline constexpr std::array<std::string_view, 15> frameworkErrorCases = {
    "serviceNotStarted", "notConnected",       "alreadyConnected", "unknownDevice",
    "unknownStream",     "noSource",           "notAuthorized",    "alreadyStreaming",
    "notStreaming",      "deviceAlreadyAdded", "deviceNotAdded",   "streamAlreadyAdded",
    "refused",           "unknownProperty",    "wrongType",
};

// The error a caller receives for a framework failure, in the domain "cmio.FrameworkError".
Error frameworkError(FrameworkError failure);

}  // namespace cmio
