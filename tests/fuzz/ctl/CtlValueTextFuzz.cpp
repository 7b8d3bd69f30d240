// What holvane-camera-ctl prints of a property value it reads from the bus: any value of any
// type the bus can carry gives a text, never a crash, and a text value is printed as it is.
#include <sdbus-c++/sdbus-c++.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cmio/linux/BusContract.h"
#include "tools/holvane-camera-ctl/ValueText.h"

namespace {

using MediaTime = cmio::bus::Time;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <typename T>
T read(const uint8_t* data, size_t size) {
    T value{};
    std::memcpy(&value, data, std::min(size, sizeof value));
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t kind = data[0];
    const uint8_t* rest = data + 1;
    const size_t left = size - 1;
    const std::string text(reinterpret_cast<const char*>(rest), left);
    try {
        switch (kind % 7) {
            case 0: {
                // A bus text is valid UTF-8 (the library refuses any other) and ends at a NUL.
                const sdbus::Variant value(text);
                check(valueText(value) == text.substr(0, text.find('\0')));
                break;
            }
            case 1:
                check(valueText(sdbus::Variant(read<int64_t>(rest, left))) ==
                      std::to_string(read<int64_t>(rest, left)));
                break;
            case 2:
                check(!valueText(sdbus::Variant(read<double>(rest, left))).empty());
                break;
            case 3: {
                const std::vector<uint8_t> bytes(rest, rest + left);
                check(valueText(sdbus::Variant(bytes)).size() == 2 + 2 * bytes.size());
                break;
            }
            case 4: {
                const MediaTime time{read<int64_t>(rest, left),
                                     read<int32_t>(rest + 8, left > 8 ? left - 8 : 0),
                                     read<uint32_t>(rest + 12, left > 12 ? left - 12 : 0),
                                     read<int64_t>(rest + 16, left > 16 ? left - 16 : 0)};
                check(valueText(sdbus::Variant(time)).find(" s (flags ") != std::string::npos);
                break;
            }
            case 5:
                check(valueText(sdbus::Variant(read<uint32_t>(rest, left))) == "<value of type u>");
                break;
            default:
                check(!valueText(sdbus::Variant(std::vector<std::string>{text})).empty());
                break;
        }
    } catch (const sdbus::Error&) {
        // A value the bus cannot carry (a text that is not UTF-8): nothing reaches the program.
    }
    return 0;
}
