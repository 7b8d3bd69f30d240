#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/CaptureSession.h"
#include "platform/av/Error.h"
#include "platform/dispatch/Mutex.h"

namespace av {

class CaptureLoop;
class V4l2Stream;
class V4l2VideoDataOutput;

// A capture session of the V4L2 capture system: one camera input, video data outputs, and while
// running one capture stream from the camera to its first output. Thread-safe.
class V4l2CaptureSession final : public CaptureSession,
                                 public std::enable_shared_from_this<V4l2CaptureSession> {
    struct Token {};

  public:
    using LoopFactory = std::function<std::unique_ptr<CaptureLoop>()>;
    using Log = std::function<void(const std::string&)>;

    // log receives the streams' lines (failed calls, each stream's closing counts).
    static std::shared_ptr<V4l2CaptureSession> make(LoopFactory makeLoop, Log log = {});
    V4l2CaptureSession(Token, LoopFactory makeLoop, Log log);
    ~V4l2CaptureSession() override;

    // CaptureSession
    void beginConfiguration() override;
    void commitConfiguration() override;
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const override;
    void addInput(const std::shared_ptr<CaptureDeviceInput>& input) override;
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input) override;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const override;
    bool canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const override;
    void addOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) override;
    void removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) override;
    std::vector<std::shared_ptr<CaptureVideoDataOutput>> outputs() const override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override;

    // Configuration blocks begun and not yet committed.
    int configurationDepth() const;

    // What the last runtime-error notification was about (the errno and its text), set before
    // the notification is posted.
    std::optional<Error> runtimeError() const;
    void setRuntimeError(Error error) HOLVANE_EXCLUDES(mutex_);

  private:
    const LoopFactory makeLoop_;
    const Log log_;
    mutable dispatch::Mutex mutex_;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<V4l2VideoDataOutput>> outputs_ HOLVANE_GUARDED_BY(mutex_);
    int configurationDepth_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::unique_ptr<V4l2Stream> stream_ HOLVANE_GUARDED_BY(mutex_);
    std::optional<Error> runtimeError_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
