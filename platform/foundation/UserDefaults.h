#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace foundation {

// What a defaults store can hold under a key: a text, or a value of another kind.
using DefaultsValue = std::variant<std::string, int64_t, double, bool, std::vector<uint8_t>>;

// A key-value store of settings that survives restarts of the process.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;

    virtual std::optional<DefaultsValue> objectForKey(const std::string& key) const = 0;
    // Stores value under key, so that objectForKey gives it back (after a restart too, for a store
    // kept in a file). A value the store cannot hold (see canHold) is refused: false, and the key
    // keeps what it held.
    virtual bool setObject(const std::string& key, DefaultsValue value) = 0;
    virtual void removeObject(const std::string& key) = 0;

    // Whether every store can keep value as it is: not a real number that is not finite (NaN or
    // an infinity), which a settings file has no form for.
    static bool canHold(const DefaultsValue& value);

    // The text under key; nothing when the key is absent or holds a value that is not a text.
    std::optional<std::string> stringForKey(const std::string& key) const;

    // The process's standard store, from the installed environment.
    static std::shared_ptr<UserDefaults> standard();
};

}  // namespace foundation
