#pragma once

#include <string>

#include "platform/cmio/linux/BusContract.h"

// Why a call to the camera did not succeed: the extension is not on the bus (or there is no bus),
// it answered with an error, or the camera's bus name belongs to a program that is not the
// extension.
struct BusFailure {
    enum class Kind { notRunning, refused, notTheExtension };

    Kind kind;
    // The D-Bus error name and its message, as the extension or the bus gave them.
    std::string text;
    // The D-Bus error name alone; empty where the failure is the program's own finding.
    std::string name;

    static BusFailure from(const cmio::bus::CallFailure& failure);
    // Whether an error of that name, answered for the camera's root object, says that the name's
    // owner has no such object or interface at all.
    static bool isForeign(const std::string& name);
};
