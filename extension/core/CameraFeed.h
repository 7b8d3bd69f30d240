#pragma once

#include <functional>
#include <memory>

#include "extension/core/CameraOutput.h"
#include "extension/core/CameraStatus.h"

namespace holvane {

class CameraFrames;

// What the device needs of its frame source: a capture run per streaming period. The device calls
// both operations on the main queue; the source does its work on its own queue.
class CameraFeed {
  public:
    virtual ~CameraFeed() = default;

    // Returns at once and cannot fail. Begins a new capture run for output that delivers through
    // frames. update may be called any number of times, from the feed's own queue, even after
    // stop().
    virtual void start(CameraOutput output, std::shared_ptr<CameraFrames> frames,
                       std::function<void(CameraStatus::State)> update) = 0;
    // Ends the current run, if any; harmless when there is none.
    virtual void stop() = 0;
};

}  // namespace holvane
