#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The fields of a mode text, 1:<location>:<width>:<height>:<milliFPS>, as the controlling
// program reads them to print them apart and to tell whether a change rebuilds the device. The
// extension alone decides which texts it accepts; this only reads the ones it shows.
struct OutputText {
    uint32_t location = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t milliFPS = 0;

    bool operator==(const OutputText&) const = default;

    static std::optional<OutputText> read(std::string_view text);
    // The part after the "|" of a status text, read as above.
    static std::optional<OutputText> ofStatus(std::string_view status);
    // Whether going from one to the other needs a new device: anything but the location differs.
    bool sameVideoMode(const OutputText& other) const {
        return width == other.width && height == other.height && milliFPS == other.milliFPS;
    }
};
