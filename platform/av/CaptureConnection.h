#pragma once

#include <memory>

namespace av {

// The link between a session's input and one of its outputs, for one media type. It carries the
// mirroring of the picture. While automaticallyAdjustsVideoMirroring() is on, the system decides
// the mirroring and setVideoMirrored() is ignored, so turn the automatic adjustment off first.
class CaptureConnection {
  public:
    explicit CaptureConnection(bool videoMirroringSupported, bool initiallyMirrored = false);

    bool isVideoMirroringSupported() const { return mirroringSupported_; }
    bool automaticallyAdjustsVideoMirroring() const { return automaticallyAdjusts_; }
    void setAutomaticallyAdjustsVideoMirroring(bool automatic);
    bool isVideoMirrored() const { return mirrored_; }
    void setVideoMirrored(bool mirrored);

    // How many setVideoMirrored() calls were ignored (mirroring unsupported or adjusted
    // automatically); a caller that follows the rules leaves this at 0.
    int ignoredMirroringChanges() const { return ignoredChanges_; }

  private:
    bool mirroringSupported_;
    bool automaticallyAdjusts_ = true;
    bool mirrored_;
    int ignoredChanges_ = 0;
};

}  // namespace av
