#pragma once

#include <string>

#include "platform/cmio/linux/BusContract.h"

// Why a call to the camera did not succeed: the extension is not on the bus (or there is no bus),
// or it answered with an error.
struct BusFailure {
    enum class Kind { notRunning, refused };

    Kind kind;
    // The D-Bus error name and its message, as the extension or the bus gave them.
    std::string text;

    static BusFailure from(const cmio::bus::CallFailure& failure);
};
