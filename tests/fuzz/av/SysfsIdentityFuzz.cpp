// Sysfs text as a camera's USB device could hold it: whatever the files say, reading an identity
// gives four-digit ids or nothing, and a location that follows the rule or 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/av/linux/UsbIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input is the file texts, split at NUL bytes: idVendor, busnum, devpath.
    const auto first = text.find('\0');
    const auto vendor = text.substr(0, first);
    const auto rest = first == std::string_view::npos ? std::string_view{} : text.substr(first + 1);
    const auto second = rest.find('\0');
    const auto busnum = rest.substr(0, second);
    const auto devpath =
        second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);

    if (auto id = av::UsbIdentity::parseID(vendor); id && vendor.size() < 4) {
        std::abort();  // an id needs its four digits
    }
    const uint32_t location = av::UsbIdentity::locationFrom(busnum, devpath);
    if (location != 0 && (location >> 24) == 0) {
        std::abort();  // a location always has its bus
    }
    return 0;
}
