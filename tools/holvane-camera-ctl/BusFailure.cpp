#include "tools/holvane-camera-ctl/BusFailure.h"

#include <sdbus-c++/Error.h>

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

BusFailure BusFailure::from(const sdbus::Error& error) {
    std::string text = error.getName();
    if (!error.getMessage().empty()) {
        text += ": " + error.getMessage();
    }
    for (auto name : absentNames) {
        if (error.getName() == name) {
            return {Kind::notRunning, text};
        }
    }
    return {Kind::refused, text};
}
