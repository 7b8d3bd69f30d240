/*
 * Keeps the values in a map and counts writes beside it, both under one mutex. Lookups return a
 * copy, so no reference into the map outlives the lock.
 */
#include "platform/foundation/sim/MemoryUserDefaults.h"

namespace foundation {

MemoryUserDefaults::MemoryUserDefaults(std::map<std::string, DefaultsValue> values)
    : values_(std::move(values)) {}

std::optional<DefaultsValue> MemoryUserDefaults::objectForKey(const std::string& key) const {
    dispatch::MutexLock lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool MemoryUserDefaults::setObject(const std::string& key, DefaultsValue value) {
    // A refused value leaves both the map and the count as they were.
    if (!canHold(value)) {
        return false;
    }
    dispatch::MutexLock lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
    ++writes_;
    return true;
}

void MemoryUserDefaults::removeObject(const std::string& key) {
    dispatch::MutexLock lock(mutex_);
    values_.erase(key);
    // Counts even when the key was absent.
    ++writes_;
}

int MemoryUserDefaults::writeCount() const {
    dispatch::MutexLock lock(mutex_);
    return writes_;
}

}  // namespace foundation
