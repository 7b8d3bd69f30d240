#pragma once

#include <string>

// A device as the extension publishes it on the bus: its object path, which changes whenever the
// device is rebuilt, and its mode and status texts as last read or announced.
struct PublishedDevice {
    std::string path;
    std::string mode;
    std::string status;

    bool operator==(const PublishedDevice&) const = default;
};
