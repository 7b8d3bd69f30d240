#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace foundation {

// The top level of a bundle's Info.plist: its keys and what each holds. Arrays, dictionaries and
// dates are kept as their kind only; nothing here reads inside them.
class InfoDictionary {
  public:
    // A value of a kind other than text, number, Boolean or data.
    struct OtherKind {
        friend bool operator==(const OtherKind&, const OtherKind&) = default;
    };
    using Value = std::variant<std::string, int64_t, double, bool, std::vector<uint8_t>, OtherKind>;

    InfoDictionary() = default;
    explicit InfoDictionary(std::map<std::string, Value> entries);

    // What key holds; null when it is absent.
    const Value* objectForKey(const std::string& key) const;
    // The text under key; none when it is absent or holds another kind of value.
    std::optional<std::string> stringForKey(const std::string& key) const;
    bool empty() const { return entries_.empty(); }

    friend bool operator==(const InfoDictionary&, const InfoDictionary&) = default;

  private:
    std::map<std::string, Value> entries_;
};

}  // namespace foundation
