// What the camera's session service reads from outside: object ids in the PipeWire registry's
// properties, and property values and error domains on their way across the session bus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cmio/linux/BusError.h"
#include "platform/cmio/linux/BusValue.h"
#include "platform/cmio/linux/ConsumerLinks.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // An id reads back as the text it came from, and only plain decimal text is an id.
    if (auto id = cmio::ConsumerLinks::parseID(text)) {
        check(std::to_string(*id) == text || (text.size() > 1 && text.front() == '0'));
    } else {
        check(text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
              text.size() >= 10);
    }

    // Every value makes the round trip across the bus unchanged.
    const std::vector<uint8_t> bytes(data, data + size);
    check(cmio::propertyValue(cmio::busValue(bytes)) == cmio::PropertyValue(bytes));
    int64_t number = 0;
    if (size > 0) {
        std::memcpy(&number, data, std::min(size, sizeof(number)));
    }
    check(cmio::propertyValue(cmio::busValue(number)) == cmio::PropertyValue(number));
    // Every bit of the epoch flipped, which unlike negation is defined for the lowest number too.
    const cm::Time time{number, static_cast<int32_t>(size), static_cast<uint32_t>(number), ~number};
    check(cmio::propertyValue(cmio::busValue(time)) == cmio::PropertyValue(time));

    // Any domain gives an error the bus accepts: its own name or the fixed one.
    const auto error = cmio::BusError::of(cmio::Error{text, number}, {{text, {"only"}}});
    check(!error.name.empty() && !error.message.empty());
    check(error.name == text || error.name == "local.holvane.mac.camera.extension.UnnamedError");
    return 0;
}
