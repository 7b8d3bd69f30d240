#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/av/linux/CaptureLoop.h"

namespace av {

// The capture thread: turns until stopped. A turn waits at most a bounded time for its frame, so
// stop() returns within about one turn.
class ThreadCaptureLoop final : public CaptureLoop {
  public:
    ~ThreadCaptureLoop() override;

    void start(std::function<bool()> turn) override;
    void stop() override;

  private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace av
