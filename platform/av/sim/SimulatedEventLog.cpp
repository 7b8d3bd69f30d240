#include "platform/av/sim/SimulatedEventLog.h"

namespace av {

void SimulatedEventLog::record(std::string entry) {
    dispatch::MutexLock lock{mutex_};
    entries_.push_back(std::move(entry));
}

std::vector<std::string> SimulatedEventLog::entries() const {
    dispatch::MutexLock lock{mutex_};
    return entries_;
}

void SimulatedEventLog::clear() {
    dispatch::MutexLock lock{mutex_};
    entries_.clear();
}

}  // namespace av
