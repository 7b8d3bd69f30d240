#pragma once

#include <atomic>

namespace cmio {

// Which buffer a consumer receives with DISCONT: the first after a start, the first after a lost
// frame, and any whose sample carries the discontinuity flag. Marks may come from any thread;
// one thread queues the buffers.
class DiscontinuityRule {
  public:
    void started() { pending_ = true; }
    void lost() { pending_ = true; }
    // The flag of the buffer being queued now; it settles every mark made before.
    bool next(bool sampleDiscontinuity) { return pending_.exchange(false) || sampleDiscontinuity; }

  private:
    std::atomic<bool> pending_{false};
};

}  // namespace cmio
