#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/cmio/linux/AvailableMode.h"
#include "platform/cmio/linux/BusError.h"

namespace cmio {

// What the desktop camera service needs to know of the camera it publishes.
struct DesktopCameraConfiguration {
    // The framework names of the device properties that the device object also offers as its
    // Mode (read-write) and Status (read-only) bus properties.
    std::string modeProperty;
    std::string statusProperty;
    ErrorCases errorCases;
    // Asked on the client queue for the catalogue of modes; answers through the reply, from any
    // thread. Without it the catalogue is empty.
    using ModesReply = std::function<void(std::vector<AvailableMode>)>;
    std::function<void(ModesReply reply)> availableModes;
    // Receives one line per event worth knowing; never one per frame.
    std::function<void(const std::string& line)> log;
    // Whether a status means that no client will get frames (the mode cannot be had, say): the
    // node's consumers are then told so with that status instead of waiting.
    std::function<bool(const std::string& status)> failsConsumers;
    // How often the session bus is tried again while it cannot be had.
    std::chrono::milliseconds retry{1000};
};

}  // namespace cmio
