#pragma once

#include <cstdint>
#include <string>

namespace cmio {

// One mode of the catalogue the camera chooses from, as a bus caller lists it: the text the mode
// property takes, the frame size and rate, and whether it is the selected one.
struct AvailableMode {
    std::string text;
    int32_t width = 0;
    int32_t height = 0;
    int64_t milliFPS = 0;
    bool selected = false;

    friend bool operator==(const AvailableMode&, const AvailableMode&) = default;
};

}  // namespace cmio
