#pragma once

#include <memory>

#include "extension/core/CameraOutput.h"
#include "extension/core/StreamStatistics.h"
#include "platform/cm/Time.h"

namespace cm {
class SampleBuffer;
}
namespace cmio {
class Stream;
}

namespace holvane {

class CopyPool;

// The link from a capture run to the virtual camera's stream: it turns one camera sample buffer
// and one output slot into one delivered frame, refusing buffers that do not match the format
// the stream advertises. Immutable but for the pool its copies recycle and the statistics it
// keeps; called on the capture queue of the run that holds it.
class CameraFrames {
  public:
    CameraFrames(CameraOutput output, std::shared_ptr<cmio::Stream> stream);

    // A copy of buffer presented at time with the output's frame duration, sharing the camera's
    // image data; nothing when the buffer cannot be delivered.
    std::shared_ptr<cm::SampleBuffer> retimed(const std::shared_ptr<cm::SampleBuffer>& buffer,
                                              const cm::Time& time) const;
    // Sends the retimed copy of buffer for the slot at time, with the sample-dropped flag when
    // discontinuity is set. True when a frame was sent.
    bool deliver(const std::shared_ptr<cm::SampleBuffer>& buffer, const cm::Time& time,
                 bool discontinuity) const;

    const CameraOutput& output() const { return output_; }
    const std::shared_ptr<cmio::Stream>& stream() const { return stream_; }
    const CopyPool& copies() const { return *copies_; }
    // What the stream's frame path has done; counted on the capture queue, read on any.
    StreamStatistics& statistics() const { return *statistics_; }
    std::shared_ptr<const StreamStatistics> sharedStatistics() const { return statistics_; }

  private:
    const CameraOutput output_;
    const std::shared_ptr<cmio::Stream> stream_;
    const std::shared_ptr<CopyPool> copies_;
    const std::shared_ptr<StreamStatistics> statistics_;
};

}  // namespace holvane
