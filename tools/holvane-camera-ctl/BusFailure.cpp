#include "tools/holvane-camera-ctl/BusFailure.h"

#include <algorithm>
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

// What a program answers that has none of the camera's objects or interfaces. The extension
// never does for its root object, so these mean someone else holds the name.
constexpr std::array<std::string_view, 3> foreignNames = {
    "org.freedesktop.DBus.Error.UnknownMethod",
    "org.freedesktop.DBus.Error.UnknownInterface",
    cmio::bus::unknownObjectError,
};

bool named(const auto& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

BusFailure BusFailure::from(const cmio::bus::CallFailure& failure) {
    std::string text = failure.name;
    if (!failure.message.empty()) {
        text += ": " + failure.message;
    }
    if (named(absentNames, failure.name)) {
        return {Kind::notRunning, text, failure.name};
    }
    return {Kind::refused, text, failure.name};
}

bool BusFailure::isForeign(const std::string& name) {
    return named(foreignNames, name);
}
