/*
 * Looks keys up in a map fixed at construction, with the text lookup built on the general one.
 */
#include "platform/foundation/bundle/InfoDictionary.h"

#include <utility>

namespace foundation {

InfoDictionary::InfoDictionary(std::map<std::string, Value> entries)
    : entries_(std::move(entries)) {}

const InfoDictionary::Value* InfoDictionary::objectForKey(const std::string& key) const {
    auto it = entries_.find(key);
    // Points into the map, so the result must not outlive this dictionary.
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::string> InfoDictionary::stringForKey(const std::string& key) const {
    const Value* value = objectForKey(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(value)) {
        return *text;
    }
    return std::nullopt;
}

}  // namespace foundation
