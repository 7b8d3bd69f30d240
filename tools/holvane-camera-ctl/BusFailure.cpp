#include "tools/holvane-camera-ctl/BusFailure.h"

#include <array>
#include <string_view>

namespace {

// The bus answers these when no process owns the name, which is how an extension that is not
// running shows itself, or when the owner went away before it answered.
constexpr std::array<std::string_view, 3> absentNames = {
    "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.NoReply",
};

}  // namespace

BusFailure BusFailure::from(const cmio::bus::CallFailure& failure) {
    std::string text = failure.name;
    if (!failure.message.empty()) {
        text += ": " + failure.message;
    }
    for (auto name : absentNames) {
        if (failure.name == name) {
            return {Kind::notRunning, text};
        }
    }
    return {Kind::refused, text};
}
