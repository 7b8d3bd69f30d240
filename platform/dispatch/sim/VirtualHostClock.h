#pragma once

#include <memory>

#include "platform/cm/HostClock.h"

namespace dispatch {

class VirtualScheduler;

// The host clock of a virtual-time test: it reads the scheduler's clock, in nanoseconds, so host
// times and dispatch deadlines are one timeline, as they are on the real clocks.
class VirtualHostClock final : public cm::HostClock {
  public:
    explicit VirtualHostClock(std::shared_ptr<const VirtualScheduler> scheduler);
    cm::Time now() const override;

  private:
    const std::shared_ptr<const VirtualScheduler> scheduler_;
};

}  // namespace dispatch
