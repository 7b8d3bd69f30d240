#include "platform/av/sim/SimulatedEventLog.h"

namespace av {

void SimulatedEventLog::record(std::string entry) {
    std::lock_guard lock{mutex_};
    entries_.push_back(std::move(entry));
}

std::vector<std::string> SimulatedEventLog::entries() const {
    std::lock_guard lock{mutex_};
    return entries_;
}

void SimulatedEventLog::clear() {
    std::lock_guard lock{mutex_};
    entries_.clear();
}

}  // namespace av
