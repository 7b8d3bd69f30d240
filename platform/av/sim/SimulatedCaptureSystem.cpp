#include "platform/av/sim/SimulatedCaptureSystem.h"

#include <algorithm>

#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedEventLog.h"
#include "platform/av/sim/SimulatedVideoDataOutput.h"
#include "platform/dispatch/Queue.h"

namespace av {

namespace {
constexpr const char* errorDomain = "av.SimulatedCaptureErrorDomain";
constexpr int64_t deviceNotConnectedCode = -11814;
constexpr int64_t deviceNotSupportedCode = -11803;
}  // namespace

std::shared_ptr<SimulatedCaptureSystem> SimulatedCaptureSystem::make() {
    return std::make_shared<SimulatedCaptureSystem>(Token{});
}

SimulatedCaptureSystem::SimulatedCaptureSystem(Token)
    : log_(std::make_shared<SimulatedEventLog>()),
      pixelFormats_{cm::pixelFormat420v, cm::pixelFormat420f, cm::fourCC("yuvs"),
                    cm::fourCC("BGRA")} {}

SimulatedCaptureSystem::~SimulatedCaptureSystem() = default;

AuthorizationStatus SimulatedCaptureSystem::authorizationStatus(MediaType) const {
    dispatch::MutexLock lock{mutex_};
    return status_;
}

void SimulatedCaptureSystem::requestAccess(MediaType,
                                           std::function<void(bool granted)> completion) {
    bool granted = false;
    bool inline_ = false;
    {
        dispatch::MutexLock lock{mutex_};
        ++accessRequests_;
        inline_ = answerInline_;
        if (status_ == AuthorizationStatus::notDetermined) {
            switch (answer_) {
                case AccessAnswer::grant:
                    status_ = AuthorizationStatus::authorized;
                    break;
                case AccessAnswer::deny:
                    status_ = AuthorizationStatus::denied;
                    break;
                case AccessAnswer::pending:
                    pendingRequests_.push_back(std::move(completion));
                    return;
            }
        }
        granted = status_ == AuthorizationStatus::authorized;
    }
    answer(std::move(completion), granted, inline_);
}

void SimulatedCaptureSystem::answer(std::function<void(bool)> completion, bool granted,
                                    bool inline_) {
    if (inline_) {
        completion(granted);
        return;
    }
    std::shared_ptr<dispatch::Queue> queue;
    {
        dispatch::MutexLock lock{mutex_};
        if (!answerQueue_) {
            answerQueue_ = dispatch::Queue::make("local.holvane.sim.access",
                                                 dispatch::QualityOfService::utility);
        }
        queue = answerQueue_;
    }
    queue->async([completion = std::move(completion), granted] { completion(granted); });
}

void SimulatedCaptureSystem::setAuthorizationStatus(AuthorizationStatus status) {
    dispatch::MutexLock lock{mutex_};
    status_ = status;
}

void SimulatedCaptureSystem::setAccessAnswer(AccessAnswer answer, bool answerInline) {
    dispatch::MutexLock lock{mutex_};
    answer_ = answer;
    answerInline_ = answerInline;
}

void SimulatedCaptureSystem::answerAccessRequests(bool granted) {
    std::vector<std::function<void(bool)>> pending;
    bool inline_ = false;
    {
        dispatch::MutexLock lock{mutex_};
        status_ = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        pending.swap(pendingRequests_);
        inline_ = answerInline_;
    }
    for (auto& completion : pending) {
        answer(std::move(completion), granted, inline_);
    }
}

int SimulatedCaptureSystem::accessRequestCount() const {
    dispatch::MutexLock lock{mutex_};
    return accessRequests_;
}

std::vector<std::shared_ptr<CaptureDevice>> SimulatedCaptureSystem::externalVideoDevices() {
    dispatch::MutexLock lock{mutex_};
    return {devices_.begin(), devices_.end()};
}

std::shared_ptr<CaptureSession> SimulatedCaptureSystem::makeSession() {
    dispatch::MutexLock lock{mutex_};
    auto session = SimulatedCaptureSession::make(sessionBehaviour_, log_);
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
    return session;
}

std::expected<std::shared_ptr<CaptureDeviceInput>, Error> SimulatedCaptureSystem::makeDeviceInput(
    const std::shared_ptr<CaptureDevice>& device) {
    {
        dispatch::MutexLock lock{mutex_};
        if (inputError_) {
            return std::unexpected(*inputError_);
        }
    }
    if (!std::dynamic_pointer_cast<SimulatedCaptureDevice>(device)) {
        return std::unexpected(
            Error{errorDomain, deviceNotSupportedCode, "This device can’t be used for capture."});
    }
    if (!device->isConnected()) {
        return std::unexpected(
            Error{errorDomain, deviceNotConnectedCode, "The camera is not connected."});
    }
    return std::make_shared<CaptureDeviceInput>(device);
}

std::shared_ptr<CaptureVideoDataOutput> SimulatedCaptureSystem::makeVideoDataOutput() {
    dispatch::MutexLock lock{mutex_};
    return SimulatedVideoDataOutput::make(pixelFormats_);
}

std::shared_ptr<SimulatedCaptureDevice> SimulatedCaptureSystem::addBrio(uint32_t location) {
    return addDevice(SimulatedBrio::modelID(), SimulatedBrio::uniqueID(location),
                     SimulatedBrio::formats());
}

std::shared_ptr<SimulatedCaptureDevice> SimulatedCaptureSystem::addDevice(
    std::string modelID, std::string uniqueID,
    std::vector<std::shared_ptr<CaptureDeviceFormat>> formats) {
    auto device = SimulatedCaptureDevice::make(
        {std::move(modelID), std::move(uniqueID), std::move(formats)}, log_);
    dispatch::MutexLock lock{mutex_};
    devices_.push_back(device);
    return device;
}

void SimulatedCaptureSystem::removeDevice(const std::shared_ptr<SimulatedCaptureDevice>& device) {
    dispatch::MutexLock lock{mutex_};
    std::erase(devices_, device);
}

std::vector<std::shared_ptr<SimulatedCaptureDevice>> SimulatedCaptureSystem::devices() const {
    dispatch::MutexLock lock{mutex_};
    return devices_;
}

void SimulatedCaptureSystem::setDeviceInputError(std::optional<Error> error) {
    dispatch::MutexLock lock{mutex_};
    inputError_ = std::move(error);
}

void SimulatedCaptureSystem::setSessionBehaviour(SimulatedCaptureSession::Behaviour behaviour) {
    dispatch::MutexLock lock{mutex_};
    sessionBehaviour_ = behaviour;
}

void SimulatedCaptureSystem::setAvailablePixelFormats(std::vector<cm::FourCC> pixelFormats) {
    dispatch::MutexLock lock{mutex_};
    pixelFormats_ = std::move(pixelFormats);
}

std::vector<std::shared_ptr<SimulatedCaptureSession>> SimulatedCaptureSystem::sessions() const {
    dispatch::MutexLock lock{mutex_};
    std::vector<std::shared_ptr<SimulatedCaptureSession>> alive;
    for (const auto& weak : sessions_) {
        if (auto session = weak.lock()) {
            alive.push_back(std::move(session));
        }
    }
    return alive;
}

}  // namespace av
