#pragma once

#include <cstdint>
#include <string>

namespace cmio {

// An application connected to the camera, as the framework describes it to the sources.
struct Client {
    std::string clientID;
    int32_t pid = 0;
    std::string signingID;

    friend bool operator==(const Client&, const Client&) = default;
};

}  // namespace cmio
