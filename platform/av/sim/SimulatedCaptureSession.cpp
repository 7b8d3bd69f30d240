#include "platform/av/sim/SimulatedCaptureSession.h"

#include <algorithm>

#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedEventLog.h"
#include "platform/av/sim/SimulatedVideoDataOutput.h"
#include "platform/cm/FourCC.h"
#include "platform/foundation/NotificationCenter.h"

namespace av {

std::shared_ptr<SimulatedCaptureSession> SimulatedCaptureSession::make(
    Behaviour behaviour, std::shared_ptr<SimulatedEventLog> log) {
    return std::make_shared<SimulatedCaptureSession>(Token{}, behaviour, std::move(log));
}

SimulatedCaptureSession::SimulatedCaptureSession(Token, Behaviour behaviour,
                                                 std::shared_ptr<SimulatedEventLog> log)
    : behaviour_(behaviour), log_(std::move(log)) {}

SimulatedCaptureSession::~SimulatedCaptureSession() {
    if (running_) {
        for (const auto& device : devicesLocked()) {
            device->sessionStopped(*this);
        }
    }
}

void SimulatedCaptureSession::beginConfiguration() {
    {
        dispatch::MutexLock lock{mutex_};
        ++configurationDepth_;
    }
    log_->record("session.beginConfiguration");
}

void SimulatedCaptureSession::commitConfiguration() {
    {
        dispatch::MutexLock lock{mutex_};
        configurationDepth_ = std::max(0, configurationDepth_ - 1);
    }
    log_->record("session.commitConfiguration");
}

bool SimulatedCaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    if (behaviour_.refuseInputs || !input ||
        !std::dynamic_pointer_cast<SimulatedCaptureDevice>(input->device())) {
        return false;
    }
    dispatch::MutexLock lock{mutex_};
    // One camera a session.
    return inputs_.empty();
}

void SimulatedCaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    if (!canAddInput(input)) {
        return;
    }
    bool running = false;
    {
        dispatch::MutexLock lock{mutex_};
        inputs_.push_back(input);
        running = running_;
    }
    log_->record("session.addInput");
    if (running) {
        std::static_pointer_cast<SimulatedCaptureDevice>(input->device())
            ->sessionStarted(shared_from_this());
    }
}

void SimulatedCaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    bool running = false;
    {
        dispatch::MutexLock lock{mutex_};
        auto found = std::find(inputs_.begin(), inputs_.end(), input);
        if (found == inputs_.end()) {
            return;
        }
        inputs_.erase(found);
        running = running_;
    }
    log_->record("session.removeInput");
    if (running) {
        std::static_pointer_cast<SimulatedCaptureDevice>(input->device())->sessionStopped(*this);
    }
}

std::vector<std::shared_ptr<CaptureDeviceInput>> SimulatedCaptureSession::inputs() const {
    dispatch::MutexLock lock{mutex_};
    return inputs_;
}

bool SimulatedCaptureSession::canAddOutput(
    const std::shared_ptr<CaptureVideoDataOutput>& output) const {
    auto simulated = std::dynamic_pointer_cast<SimulatedVideoDataOutput>(output);
    if (behaviour_.refuseOutputs || !simulated) {
        return false;
    }
    dispatch::MutexLock lock{mutex_};
    return std::find(outputs_.begin(), outputs_.end(), simulated) == outputs_.end();
}

void SimulatedCaptureSession::addOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) {
    if (!canAddOutput(output)) {
        return;
    }
    auto simulated = std::static_pointer_cast<SimulatedVideoDataOutput>(output);
    {
        dispatch::MutexLock lock{mutex_};
        outputs_.push_back(simulated);
    }
    simulated->attach(true);
    log_->record("session.addOutput");
}

void SimulatedCaptureSession::removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) {
    std::shared_ptr<SimulatedVideoDataOutput> removed;
    {
        dispatch::MutexLock lock{mutex_};
        auto found = std::find_if(outputs_.begin(), outputs_.end(),
                                  [&](const auto& candidate) { return candidate == output; });
        if (found == outputs_.end()) {
            return;
        }
        removed = *found;
        outputs_.erase(found);
    }
    removed->detach();
    log_->record("session.removeOutput");
}

std::vector<std::shared_ptr<CaptureVideoDataOutput>> SimulatedCaptureSession::outputs() const {
    dispatch::MutexLock lock{mutex_};
    return {outputs_.begin(), outputs_.end()};
}

void SimulatedCaptureSession::startRunning() {
    log_->record("session.startRunning");
    std::vector<std::shared_ptr<SimulatedCaptureDevice>> devices;
    {
        dispatch::MutexLock lock{mutex_};
        if (running_) {
            return;
        }
        if (!behaviour_.failToStart) {
            running_ = true;
            devices = devicesLocked();
        }
    }
    if (behaviour_.failToStart) {
        foundation::NotificationCenter::defaultCenter()->post(
            captureSessionRuntimeErrorNotification, shared_from_this());
        return;
    }
    for (const auto& device : devices) {
        device->sessionStarted(shared_from_this());
    }
}

void SimulatedCaptureSession::stopRunning() {
    log_->record("session.stopRunning");
    std::vector<std::shared_ptr<SimulatedCaptureDevice>> devices;
    {
        dispatch::MutexLock lock{mutex_};
        if (!running_) {
            return;
        }
        running_ = false;
        devices = devicesLocked();
    }
    for (const auto& device : devices) {
        device->sessionStopped(*this);
    }
}

bool SimulatedCaptureSession::isRunning() const {
    dispatch::MutexLock lock{mutex_};
    return running_;
}

void SimulatedCaptureSession::failAtRuntime() {
    std::vector<std::shared_ptr<SimulatedCaptureDevice>> devices;
    {
        dispatch::MutexLock lock{mutex_};
        if (running_) {
            running_ = false;
            devices = devicesLocked();
        }
    }
    for (const auto& device : devices) {
        device->sessionStopped(*this);
    }
    foundation::NotificationCenter::defaultCenter()->post(captureSessionRuntimeErrorNotification,
                                                          shared_from_this());
}

void SimulatedCaptureSession::interrupt() {
    {
        dispatch::MutexLock lock{mutex_};
        interrupted_ = true;
    }
    foundation::NotificationCenter::defaultCenter()->post(captureSessionWasInterruptedNotification,
                                                          shared_from_this());
}

void SimulatedCaptureSession::endInterruption() {
    dispatch::MutexLock lock{mutex_};
    interrupted_ = false;
}

bool SimulatedCaptureSession::isInterrupted() const {
    dispatch::MutexLock lock{mutex_};
    return interrupted_;
}

int SimulatedCaptureSession::configurationDepth() const {
    dispatch::MutexLock lock{mutex_};
    return configurationDepth_;
}

void SimulatedCaptureSession::deliver(const SimulatedCaptureDevice& device,
                                      const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                                      bool late) {
    std::vector<std::shared_ptr<SimulatedVideoDataOutput>> outputs;
    {
        dispatch::MutexLock lock{mutex_};
        if (!running_ || interrupted_) {
            return;
        }
        const bool fromInput = std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& input) {
            return input->device().get() == &device;
        });
        if (!fromInput) {
            return;
        }
        outputs = outputs_;
    }
    for (const auto& output : outputs) {
        output->deliver(sampleBuffer, late);
    }
}

cm::FourCC SimulatedCaptureSession::requestedPixelFormat() const {
    dispatch::MutexLock lock{mutex_};
    return outputs_.empty() ? cm::pixelFormat420v : outputs_.front()->requestedPixelFormat();
}

std::vector<std::shared_ptr<SimulatedCaptureDevice>> SimulatedCaptureSession::devicesLocked()
    const {
    std::vector<std::shared_ptr<SimulatedCaptureDevice>> devices;
    for (const auto& input : inputs_) {
        if (auto device = std::dynamic_pointer_cast<SimulatedCaptureDevice>(input->device())) {
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

}  // namespace av
