/*
 * Keeps a flag per link id: a link enters uncounted, negotiation and failure switch the flag, and
 * removal erases the entry. Results report actual changes, so a repeated event returns false or
 * none.
 */
#include "platform/cmio/linux/ConsumerLinks.h"

#include <charconv>

namespace cmio {

bool ConsumerLinks::added(uint32_t link, uint32_t outputNode) {
    if (!node_ || outputNode != *node_) {
        return false;
    }
    return links_.emplace(link, false).second;
}

bool ConsumerLinks::negotiated(uint32_t link) {
    auto entry = links_.find(link);
    if (entry == links_.end() || entry->second) {
        return false;
    }
    entry->second = true;
    return true;
}

bool ConsumerLinks::failed(uint32_t link) {
    auto entry = links_.find(link);
    if (entry == links_.end() || !entry->second) {
        return false;
    }
    // The entry stays as a candidate, so a later negotiation can count it again.
    entry->second = false;
    return true;
}

ConsumerLinks::Removal ConsumerLinks::removed(uint32_t global) {
    auto entry = links_.find(global);
    if (entry == links_.end()) {
        return Removal::none;
    }
    // Copied first because erasing invalidates the iterator.
    const bool consumer = entry->second;
    links_.erase(entry);
    return consumer ? Removal::consumer : Removal::candidate;
}

std::vector<uint32_t> ConsumerLinks::consumers() const {
    std::vector<uint32_t> counted;
    for (const auto& [link, consumer] : links_) {
        if (consumer) {
            counted.push_back(link);
        }
    }
    return counted;
}

std::optional<uint32_t> ConsumerLinks::parseID(std::string_view text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first non-digit, so "42x" yields 42 but leaves stop before end;
    // "4294967296" overflows and sets error.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace cmio
