/*
 * Chooses the C++ type to extract by the value's D-Bus signature. The signature is compared first
 * because sdbus-c++ throws when a value is read as a type it does not hold.
 */
#include "tools/holvane-camera-ctl/ValueJson.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <vector>

#include "tools/holvane-camera-ctl/CameraProperties.h"

nlohmann::ordered_json valueJson(const sdbus::Variant& value) {
    const std::string type = value.peekValueType();
    if (type == "s") {
        // Texts that are not UTF-8 are replaced when printed rather than ending the output.
        return value.get<std::string>();
    }
    if (type == "x") {
        return value.get<int64_t>();
    }
    if (type == "d") {
        return value.get<double>();
    }
    if (type == "ay") {
        // A plain byte vector becomes a JSON array of numbers, not the library's separate binary
        // type.
        return value.get<std::vector<uint8_t>>();
    }
    if (type == "(xiux)") {
        const auto time = value.get<cmio::bus::Time>();
        return {{"value", time.get<0>()},
                {"timescale", time.get<1>()},
                {"flags", time.get<2>()},
                {"epoch", time.get<3>()}};
    }
    return {{"type", type}};
}
