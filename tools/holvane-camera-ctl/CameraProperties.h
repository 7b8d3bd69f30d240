#pragma once

#include <string>
#include <vector>

#include "platform/cmio/linux/BusContract.h"

// Every readable property of the provider, the device and the stream, by the object it belongs
// to and its framework name, and the formats the stream offers, as the extension answered them.
struct CameraProperties {
    struct Entry {
        std::string object;
        std::string name;
        sdbus::Variant value;
    };

    std::vector<Entry> entries;
    std::vector<cmio::bus::Format> formats;
};
