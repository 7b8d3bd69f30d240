#pragma once

#include "tools/holvane-camera-ctl/PublishedDevice.h"

// One announcement the controlling program heard on the bus. `device` holds the path of the
// device it is about, and the mode and status texts it carried (empty where it carried none).
struct BusEvent {
    enum class Kind {
        deviceAdded,
        deviceRemoved,
        statusChanged,
        modeChanged,
        extensionLeft,
        extensionArrived
    };

    Kind kind;
    PublishedDevice device;
};
