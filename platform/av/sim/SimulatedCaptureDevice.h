#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/CaptureDevice.h"
#include "platform/cm/FourCC.h"
#include "platform/dispatch/Mutex.h"

namespace dispatch {
class Queue;
}

namespace av {

class SimulatedCaptureSession;
class SimulatedEventLog;
class SimulatedPixelPool;

// A camera of the simulated capture system, scriptable from tests: identity, formats, flags,
// refusals, and how its frames come (rate, jitter, gaps, stalls, late drops, odd sizes and pixel
// formats). While a running session has it as input and it is connected, it produces NV12 frames
// of its active format's size, on the installed dispatcher's clock, at its active minimum frame
// duration. Thread-safe: tests script it from their thread while sessions use it from theirs.
class SimulatedCaptureDevice final : public CaptureDevice,
                                     public std::enable_shared_from_this<SimulatedCaptureDevice> {
    struct Token {};

  public:
    struct Description {
        std::string modelID;
        std::string uniqueID;
        std::vector<std::shared_ptr<CaptureDeviceFormat>> formats;
    };

    // What becomes of one camera frame.
    enum class FrameFate {
        deliver,   // reaches the delegates
        skip,      // never made: a gap, nobody hears of it
        dropLate,  // made but late: outputs that discard late frames report a drop, others deliver
    };
    // The plan for one frame; a script may change any field.
    struct FramePlan {
        FrameFate fate = FrameFate::deliver;
        // Pixel size of the frame; by default the active format's.
        std::optional<int32_t> width;
        std::optional<int32_t> height;
        // '420v' or '420f'; by default what the output's settings ask for.
        std::optional<cm::FourCC> pixelFormat;
    };
    // Called for frame number `index` (0 for the first frame since the producer started).
    using FrameScript = std::function<void(uint64_t index, FramePlan& plan)>;

    // A device with the given identity and formats, active format the first one (at its default
    // durations), connected, not suspended, not in use, without automatic frame rate.
    static std::shared_ptr<SimulatedCaptureDevice> make(Description description,
                                                        std::shared_ptr<SimulatedEventLog> log);
    SimulatedCaptureDevice(Token, Description description, std::shared_ptr<SimulatedEventLog> log);
    ~SimulatedCaptureDevice() override;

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
    bool isSuspended() const override;
    bool isInUseByAnotherApplication() const override;
    std::optional<bool> isAutoVideoFrameRateEnabled() const override;

    // Scripting: identity and formats (hostile values welcome).
    void setModelID(std::string modelID);
    void setUniqueID(std::string uniqueID);
    // Replaces the format list; the active format stays active even when no longer listed.
    void setFormats(std::vector<std::shared_ptr<CaptureDeviceFormat>> formats);
    // Sets the active configuration as if another application had left it so: no lock needed,
    // nothing logged, frame durations exactly as given.
    void setActiveConfiguration(std::shared_ptr<CaptureDeviceFormat> format, cm::Time minimum,
                                cm::Time maximum);

    // Scripting: flags and refusals.
    void setConnected(bool connected);
    // Unplugs the camera: no longer connected, frames stop, and the device-was-disconnected
    // notification is posted on the default center (object: this device), on the calling thread.
    void disconnect();
    void setSuspended(bool suspended);
    void setInUseByAnotherApplication(bool inUse);
    // While set, lockForConfiguration() fails with this error.
    void setLockError(std::optional<Error> error);
    // Only lock call `ordinal` from now on (1: the next one) fails, with this error; the calls
    // before and after it are granted, as when another client holds the camera for a moment.
    void refuseLock(uint64_t ordinal, Error error);
    // Absent models a platform version without the feature.
    void setAutoVideoFrameRateEnabled(std::optional<bool> enabled);
    // When a session with this device starts running, this format becomes active (at its default
    // durations), as real cameras do when a session applies its own preset. Null: no change.
    void setFormatOnSessionStart(std::shared_ptr<CaptureDeviceFormat> format);

    // Scripting: frames. All take effect from the next frame on.
    // Produces frames at this duration instead of the active minimum frame duration.
    void setFrameDuration(std::optional<std::chrono::nanoseconds> duration);
    // Each frame lands up to ±maximum off its nominal time (origin + n × duration), drawn from a
    // generator seeded with seed, so a run is repeatable. Never reorders frames.
    void setFrameJitter(std::chrono::nanoseconds maximum, uint64_t seed);
    // The next `count` frames are never made (a gap).
    void skipFrames(uint64_t count);
    // The next `count` frames come late (see FrameFate::dropLate).
    void dropLateFrames(uint64_t count);
    // No frame for `duration` from now; afterwards frames continue on their grid.
    void stall(std::chrono::nanoseconds duration);
    // Frames of this size instead of the active format's (absent: back to the active size).
    void setFrameSize(std::optional<int32_t> width, std::optional<int32_t> height);
    // Frames in this pixel format instead of the requested one (absent: back to the request).
    void setFramePixelFormat(std::optional<cm::FourCC> pixelFormat);
    // A script consulted for every frame after the settings above have made its plan.
    void setFrameScript(FrameScript script);

    // Observation.
    // Lock calls that succeeded minus unlocks: 0 when every lock was balanced.
    int lockDepth() const;
    // Writes of the configuration while not locked, durations outside the active format's ranges,
    // or durations set while automatic frame rate is on: 0 for a well-behaved caller.
    int configurationViolations() const;
    // Frames made (delivered or dropped late) since the device was created.
    uint64_t framesProduced() const;
    // Pixel buffers the device has allocated for its frames; stays small because they are reused.
    uint64_t pixelBuffersAllocated() const;

    // Used by SimulatedCaptureSession.
    void sessionStarted(const std::shared_ptr<SimulatedCaptureSession>& session);
    void sessionStopped(const SimulatedCaptureSession& session);

  private:
    struct State;

    void startProducingLocked() HOLVANE_REQUIRES(mutex_);
    void stopProducingLocked() HOLVANE_REQUIRES(mutex_);
    // Posts frame `index` of the current generation for its deadline, never before `now` (a
    // dispatch time).
    void scheduleFrameLocked(uint64_t index, std::chrono::nanoseconds now) HOLVANE_REQUIRES(mutex_);
    void produceFrame(uint64_t generation, uint64_t index) HOLVANE_EXCLUDES(mutex_);

    const std::shared_ptr<SimulatedEventLog> log_;
    mutable dispatch::Mutex mutex_;
    std::unique_ptr<State> state_ HOLVANE_GUARDED_BY(mutex_);
    // Not under mutex_: only the camera's queue paints frames, and the count of images it made is
    // atomic.
    const std::unique_ptr<SimulatedPixelPool> pool_;
    // Frames made; counted outside the lock, read from any thread.
    std::atomic<uint64_t> framesProduced_{0};
};

}  // namespace av
