/*
 * Holds the one camera input and the outputs of a capture session, and turns the first of each
 * into a running stream. startRunning copies the device and output out under mutex_, starts the
 * stream without the lock and then stores it in stream_; stopRunning, or removing the input, moves
 * it out again and so ends it. The stream gets only a weak reference back to the session. A failed
 * start is told by notification, not by a return value. The configuration depth is merely counted:
 * inputs and outputs change at once, inside a configuration block or not.
 */
#include "platform/av/linux/V4l2CaptureSession.h"

#include <algorithm>

#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/linux/CaptureLoop.h"
#include "platform/av/linux/CaptureNotifier.h"
#include "platform/av/linux/V4l2CaptureDevice.h"
#include "platform/av/linux/V4l2Stream.h"
#include "platform/av/linux/V4l2VideoDataOutput.h"

namespace av {

std::shared_ptr<V4l2CaptureSession> V4l2CaptureSession::make(LoopFactory makeLoop, Log log) {
    return std::make_shared<V4l2CaptureSession>(Token{}, std::move(makeLoop), std::move(log));
}

V4l2CaptureSession::V4l2CaptureSession(Token, LoopFactory makeLoop, Log log)
    : makeLoop_(std::move(makeLoop)), log_(std::move(log)) {}

// Defined here because the header only forward-declares V4l2Stream, and the unique_ptr in stream_
// needs the complete type to destroy it.
V4l2CaptureSession::~V4l2CaptureSession() = default;

void V4l2CaptureSession::beginConfiguration() {
    dispatch::MutexLock lock{mutex_};
    ++configurationDepth_;
}

void V4l2CaptureSession::commitConfiguration() {
    dispatch::MutexLock lock{mutex_};
    // A commit without a matching begin leaves the depth at 0 rather than taking it to -1.
    configurationDepth_ = std::max(0, configurationDepth_ - 1);
}

int V4l2CaptureSession::configurationDepth() const {
    dispatch::MutexLock lock{mutex_};
    return configurationDepth_;
}

std::optional<Error> V4l2CaptureSession::runtimeError() const {
    dispatch::MutexLock lock{mutex_};
    return runtimeError_;
}

void V4l2CaptureSession::setRuntimeError(Error error) {
    dispatch::MutexLock lock{mutex_};
    runtimeError_ = std::move(error);
}

bool V4l2CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    if (!input || !std::dynamic_pointer_cast<V4l2CaptureDevice>(input->device())) {
        return false;
    }
    dispatch::MutexLock lock{mutex_};
    return inputs_.empty() && !stream_;
}

void V4l2CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    if (!canAddInput(input)) {
        return;
    }
    dispatch::MutexLock lock{mutex_};
    inputs_.push_back(input);
}

void V4l2CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    // Declared before the lock, so the stream is destroyed after the mutex is released. Were it to
    // end under the lock, a loop waiting for mutex_ in setRuntimeError could hold up its own
    // shutdown.
    std::unique_ptr<V4l2Stream> ended;
    dispatch::MutexLock lock{mutex_};
    auto found = std::find(inputs_.begin(), inputs_.end(), input);
    if (found == inputs_.end()) {
        return;
    }
    inputs_.erase(found);
    ended = std::move(stream_);
}

std::vector<std::shared_ptr<CaptureDeviceInput>> V4l2CaptureSession::inputs() const {
    dispatch::MutexLock lock{mutex_};
    return inputs_;
}

bool V4l2CaptureSession::canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const {
    auto v4l2 = std::dynamic_pointer_cast<V4l2VideoDataOutput>(output);
    if (!v4l2) {
        return false;
    }
    dispatch::MutexLock lock{mutex_};
    return std::find(outputs_.begin(), outputs_.end(), v4l2) == outputs_.end();
}

void V4l2CaptureSession::addOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) {
    if (!canAddOutput(output)) {
        return;
    }
    // canAddOutput has already proved the type with a dynamic cast, so the static one holds.
    auto v4l2 = std::static_pointer_cast<V4l2VideoDataOutput>(output);
    v4l2->attach();
    dispatch::MutexLock lock{mutex_};
    outputs_.push_back(std::move(v4l2));
}

void V4l2CaptureSession::removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) {
    std::shared_ptr<V4l2VideoDataOutput> removed;
    {
        dispatch::MutexLock lock{mutex_};
        auto found = std::find(outputs_.begin(), outputs_.end(), output);
        if (found == outputs_.end()) {
            return;
        }
        removed = *found;
        outputs_.erase(found);
    }
    removed->detach();
}

std::vector<std::shared_ptr<CaptureVideoDataOutput>> V4l2CaptureSession::outputs() const {
    dispatch::MutexLock lock{mutex_};
    return {outputs_.begin(), outputs_.end()};
}

void V4l2CaptureSession::startRunning() {
    std::shared_ptr<V4l2CaptureDevice> device;
    std::shared_ptr<V4l2VideoDataOutput> output;
    {
        dispatch::MutexLock lock{mutex_};
        // A stream that has failed still fills stream_, although isRunning says false, so
        // stopRunning has to clear it before another start does anything.
        if (stream_) {
            return;
        }
        if (!inputs_.empty()) {
            device = std::dynamic_pointer_cast<V4l2CaptureDevice>(inputs_.front()->device());
        }
        if (!outputs_.empty()) {
            output = outputs_.front();
        }
    }
    // This stands as the result when there is no input or no output, so both cases take the same
    // failure path as a stream that would not start.
    std::expected<std::unique_ptr<V4l2Stream>, Error> started =
        std::unexpected(Error{"av.V4L2CaptureErrorDomain", 0, "Nothing to capture."});
    if (device && output) {
        started = V4l2Stream::start(device, output, weak_from_this(), makeLoop_(), log_);
    }
    if (!started) {
        // Starting failed: say so as a running session that fails would.
        if (device && !device->isConnected()) {
            // A camera that has gone is reported as a disconnection and leaves runtimeError_ as it
            // was. With no device at all the other branch runs.
            CaptureNotifier::post(captureDeviceWasDisconnectedNotification, device);
        } else {
            setRuntimeError(started.error());
            CaptureNotifier::post(captureSessionRuntimeErrorNotification, shared_from_this());
        }
        return;
    }
    dispatch::MutexLock lock{mutex_};
    stream_ = std::move(*started);
}

void V4l2CaptureSession::stopRunning() {
    std::unique_ptr<V4l2Stream> ended;
    dispatch::MutexLock lock{mutex_};
    ended = std::move(stream_);
}

bool V4l2CaptureSession::isRunning() const {
    dispatch::MutexLock lock{mutex_};
    return stream_ && !stream_->failed();
}

}  // namespace av
