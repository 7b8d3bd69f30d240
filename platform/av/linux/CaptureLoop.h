#pragma once

#include <functional>

namespace av {

// Runs a capture stream's turns (wait for a frame, take it, hand it on) until stopped or until a
// turn returns false. The real loop is a thread of its own; tests turn it by hand so that frames
// arrive exactly when they say.
class CaptureLoop {
  public:
    virtual ~CaptureLoop() = default;

    virtual void start(std::function<bool()> turn) = 0;
    // Returns once no turn runs or will run; never called from inside a turn.
    virtual void stop() = 0;
};

}  // namespace av
