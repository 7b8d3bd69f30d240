#pragma once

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
};

// The error a caller receives for a framework failure, in the domain "cmio.FrameworkError".
Error frameworkError(FrameworkError failure);

}  // namespace cmio
