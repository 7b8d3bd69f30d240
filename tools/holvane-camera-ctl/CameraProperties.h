#pragma once

#include <sdbus-c++/Types.h>

#include <cstdint>
#include <string>
#include <vector>

// Every readable property of the provider, the device and the stream, by the object it belongs
// to and its framework name, and the formats the stream offers, as the extension answered them.
struct CameraProperties {
    using MediaTime = sdbus::Struct<int64_t, int32_t, uint32_t, int64_t>;
    // Pixel format as four characters, width, height, minimum and maximum frame duration.
    using Format = sdbus::Struct<std::string, int32_t, int32_t, MediaTime, MediaTime>;

    struct Entry {
        std::string object;
        std::string name;
        sdbus::Variant value;
    };

    std::vector<Entry> entries;
    std::vector<Format> formats;
};
