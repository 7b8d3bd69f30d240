#pragma once

#include <mutex>
#include <string>
#include <vector>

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
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;  // mutex_
};

}  // namespace av
