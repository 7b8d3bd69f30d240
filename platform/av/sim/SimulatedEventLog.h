#pragma once

#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace av {

// The order in which the simulated devices and sessions were configured, as short entries such as
// "device.lock", "session.beginConfiguration", "device.setActiveFormat", so a test can check that
// a configuration happened inside a lock and a configuration block. Thread-safe.
class SimulatedEventLog {
  public:
    void record(std::string entry);
    std::vector<std::string> entries() const;
    void clear();

  private:
    mutable dispatch::Mutex mutex_;
    std::vector<std::string> entries_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
