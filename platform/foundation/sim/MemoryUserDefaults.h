#pragma once

#include <map>
#include <string>

#include "platform/dispatch/Mutex.h"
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
    mutable dispatch::Mutex mutex_;
    std::map<std::string, DefaultsValue> values_ HOLVANE_GUARDED_BY(mutex_);
    int writes_ HOLVANE_GUARDED_BY(mutex_) = 0;
};

}  // namespace foundation
