#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/av/linux/V4l2CaptureSession.h"
#include "platform/dispatch/Mutex.h"

namespace av {

// Capture loops that turn only when the test says, on the test's thread, so a test decides
// exactly when a capture stream looks for its next frame.
class ManualCaptureLoops : public std::enable_shared_from_this<ManualCaptureLoops> {
  public:
    // The factory to give the capture system.
    V4l2CaptureSession::LoopFactory factory();

    // Turns every running loop once, oldest first; a loop whose turn returns false has ended.
    // Returns how many turned.
    int turn();
    int running() const;

    // Used by the loops.
    uint64_t add(std::function<bool()> turn);
    void remove(uint64_t id) HOLVANE_EXCLUDES(mutex_);

  private:
    struct Entry {
        uint64_t id;
        std::function<bool()> turn;
    };

    mutable dispatch::Mutex mutex_;
    uint64_t nextID_ HOLVANE_GUARDED_BY(mutex_) = 1;
    std::vector<Entry> entries_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
