#include "platform/foundation/UserDefaults.h"

#include "platform/environment/Environment.h"

namespace foundation {

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&*value)) {
        return *text;
    }
    return std::nullopt;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    return platform::Environment::current().standardDefaults;
}

}  // namespace foundation
