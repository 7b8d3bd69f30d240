#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace foundation {

// A defaults store that lives in memory only, for tests: every instance starts empty (or with
// the given values) and forgets everything when released. Thread-safe.
class MemoryUserDefaults final : public UserDefaults {
  public:
    MemoryUserDefaults() = default;
    explicit MemoryUserDefaults(std::map<std::string, DefaultsValue> values);

    std::optional<DefaultsValue> objectForKey(const std::string& key) const override;
    bool setObject(const std::string& key, DefaultsValue value) override;
    void removeObject(const std::string& key) override;

    // Every write so far (sets and removals, not refused values), so tests can tell that nothing
    // was written.
    int writeCount() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue> values_;  // mutex_
    int writes_ = 0;                               // mutex_
};

}  // namespace foundation
