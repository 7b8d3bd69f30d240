/*
 * Builds typed access on top of the virtual objectForKey, so a store supplies only the raw lookup.
 */
#include "platform/foundation/UserDefaults.h"

#include <cmath>

#include "platform/environment/Environment.h"

namespace foundation {

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return std::nullopt;
    }
    // The pointer form of get_if gives null for another kind, where std::get would throw.
    if (const auto* text = std::get_if<std::string>(&*value)) {
        return *text;
    }
    return std::nullopt;
}

bool UserDefaults::canHold(const DefaultsValue& value) {
    const auto* number = std::get_if<double>(&value);
    // Kinds other than double pass without a look.
    return number == nullptr || std::isfinite(*number);
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    return platform::Environment::current().standardDefaults;
}

}  // namespace foundation
