#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/CaptureDevice.h"
#include "platform/av/linux/UsbIdentity.h"
#include "platform/av/linux/V4l2FormatList.h"
#include "platform/dispatch/Mutex.h"

namespace av {

class V4l2Calls;
class V4l2Device;

// A camera behind one V4L2 capture node. Its formats are read once, when it is discovered.
// Locking for configuration takes the node for this process: the node is opened and its buffer
// queue must be free (EBUSY there means another application uses the camera). The format and
// frame durations set while locked are put on the camera, and read back from it, when the lock
// is released, the end of the configuration; the active values are always what the driver last
// said. Thread-safe.
class V4l2CaptureDevice final : public CaptureDevice,
                                public std::enable_shared_from_this<V4l2CaptureDevice> {
    struct Token {};

  public:
    struct Description {
        std::string path;  // e.g. /dev/video0
        std::optional<UsbIdentity> identity;
        std::string cardName;  // the driver's name for the camera, for cameras without identity
        V4l2FormatList formats;
        // What the driver reported at discovery: the current format and frame interval.
        std::optional<v4l2_pix_format> format;
        std::optional<v4l2_fract> interval;
        // The node refused this user (EACCES): the device is listed, but nothing was read.
        bool accessDenied = false;
    };

    // What a capture stream needs of the active format.
    struct StreamFormat {
        uint32_t pixelFormat = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t bytesPerLine = 0;
        cm::Time frameDuration = cm::Time::invalid();
    };

    static std::shared_ptr<V4l2CaptureDevice> make(std::shared_ptr<V4l2Calls> calls,
                                                   Description description);
    V4l2CaptureDevice(Token, std::shared_ptr<V4l2Calls> calls, Description description);
    ~V4l2CaptureDevice() override;

    // CaptureDevice
    std::string modelID() const override;
    std::string uniqueID() const override;
    std::vector<std::shared_ptr<CaptureDeviceFormat>> formats() const override;
    std::shared_ptr<CaptureDeviceFormat> activeFormat() const override;
    void setActiveFormat(std::shared_ptr<CaptureDeviceFormat> format) override;
    cm::Time activeVideoMinFrameDuration() const override;
    void setActiveVideoMinFrameDuration(cm::Time duration) override;
    cm::Time activeVideoMaxFrameDuration() const override;
    void setActiveVideoMaxFrameDuration(cm::Time duration) override;
    std::expected<void, Error> lockForConfiguration() override;
    void unlockForConfiguration() override;
    bool isConnected() const override;
    bool isSuspended() const override { return false; }
    bool isInUseByAnotherApplication() const override;
    // V4L2 has no such setting.
    std::optional<bool> isAutoVideoFrameRateEnabled() const override { return std::nullopt; }

    // Used by the V4L2 capture system and its sessions.
    const std::string& path() const { return path_; }
    const std::optional<UsbIdentity>& identity() const { return identity_; }
    bool accessDenied() const { return accessDenied_; }
    void markDisconnected();
    // The open node for a capture stream, and the format it streams; balanced by
    // streamingEnded().
    std::expected<std::pair<std::shared_ptr<V4l2Device>, StreamFormat>, Error> beginStreaming();
    void streamingEnded();

  private:
    struct Pending {
        std::shared_ptr<CaptureDeviceFormat> format;
        cm::Time minimum = cm::Time::invalid();
        cm::Time maximum = cm::Time::invalid();
    };

    std::expected<std::shared_ptr<V4l2Device>, Error> acquireNodeLocked() HOLVANE_REQUIRES(mutex_);
    void releaseNodeLocked() HOLVANE_REQUIRES(mutex_);
    Error errorLocked(int code) HOLVANE_REQUIRES(mutex_);
    void applyLocked() HOLVANE_REQUIRES(mutex_);
    void readBackLocked(V4l2Device& node) HOLVANE_REQUIRES(mutex_);
    void takeDriverAnswerLocked(const std::optional<v4l2_pix_format>& format,
                                const std::optional<v4l2_fract>& interval) HOLVANE_REQUIRES(mutex_);

    const std::shared_ptr<V4l2Calls> calls_;
    const std::string path_;
    const std::optional<UsbIdentity> identity_;
    const std::string cardName_;
    const V4l2FormatList formatList_;
    const bool accessDenied_;

    mutable dispatch::Mutex mutex_;
    std::shared_ptr<CaptureDeviceFormat> active_ HOLVANE_GUARDED_BY(mutex_);
    cm::Time minimum_ HOLVANE_GUARDED_BY(mutex_) = cm::Time::invalid();
    cm::Time maximum_ HOLVANE_GUARDED_BY(mutex_) = cm::Time::invalid();
    uint32_t bytesPerLine_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::optional<Pending> pending_ HOLVANE_GUARDED_BY(mutex_);
    bool connected_ HOLVANE_GUARDED_BY(mutex_) = true;
    bool inUse_ HOLVANE_GUARDED_BY(mutex_) = false;
    int lockDepth_ HOLVANE_GUARDED_BY(mutex_) = 0;
    bool streaming_ HOLVANE_GUARDED_BY(mutex_) = false;
    std::shared_ptr<V4l2Device> node_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
