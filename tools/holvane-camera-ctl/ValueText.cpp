/*
 * Turns a bus value into one printable string, choosing the conversion by its D-Bus signature. A
 * signature without a conversion is printed itself, and the value is then left unread.
 */
#include "tools/holvane-camera-ctl/ValueText.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/cmio/linux/BusContract.h"

namespace {

using MediaTime = cmio::bus::Time;

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text = "0x";
    for (auto byte : bytes) {
        // Room for two digits and the terminating zero. The bytes 0 and 255 give "0x00ff", and an
        // empty array gives "0x".
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace

std::string valueText(const sdbus::Variant& value) {
    const std::string type = value.peekValueType();
    if (type == "s") {
        return value.get<std::string>();
    }
    if (type == "x") {
        return std::to_string(value.get<int64_t>());
    }
    if (type == "d") {
        char text[32];
        // Seventeen significant digits are enough to read the same double back, at the price of
        // 0.1 showing as 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", value.get<double>());
        return text;
    }
    if (type == "ay") {
        return hex(value.get<std::vector<uint8_t>>());
    }
    if (type == "(xiux)") {
        const auto time = value.get<MediaTime>();
        return std::to_string(time.get<0>()) + "/" + std::to_string(time.get<1>()) + " s (flags " +
               std::to_string(time.get<2>()) + ", epoch " + std::to_string(time.get<3>()) + ")";
    }
    return "<value of type " + type + ">";
}
