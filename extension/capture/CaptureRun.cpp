#include "extension/capture/CaptureRun.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>

#include "extension/core/CameraFrames.h"
#include "platform/av/CaptureConnection.h"
#include "platform/av/CaptureDevice.h"
#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/CaptureSystem.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/MediaType.h"
#include "platform/av/VideoSettings.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/HostClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSource.h"

namespace holvane {

namespace {

using State = CameraStatus::State;

constexpr std::chrono::nanoseconds timerLeeway = std::chrono::microseconds(400);

// One output slot in whole nanoseconds, rounded half away from zero.
std::chrono::nanoseconds slotInterval(const cm::Time& period) {
    return std::chrono::nanoseconds(
        period.convertScale(1'000'000'000, cm::Time::Rounding::halfAwayFromZero).value);
}

// A quarter of the interval, rounded half away from zero. The first deadline is put this far
// past the slot boundary so that ticks fall a quarter slot after a camera running at the output
// rate delivers, instead of in its phase where sub-millisecond jitter would decide whether a
// tick sees the new frame. Each tick takes the same quarter off its reading again.
std::chrono::nanoseconds quarterOf(std::chrono::nanoseconds interval) {
    return std::chrono::nanoseconds((interval.count() + 2) / 4);
}

// The time a tick asks the cadence about: its own time put back by the quarter it was scheduled
// late, so that a tick may be up to half a slot late before its slot is lost, but never before
// the last arrival, which the cadence would take for a stall.
cm::Time tickReading(const cm::Time& now, const FrameCadence& cadence) {
    const auto quarter = quarterOf(slotInterval(cadence.period));
    const cm::Time reading =
        now - cm::Time::make(quarter.count(), 1'000'000'000).withEpoch(now.epoch);
    return cadence.lastArrival ? std::max(reading, *cadence.lastArrival) : reading;
}

}  // namespace

CaptureRun::CaptureRun(Token, std::shared_ptr<dispatch::Queue> queue, CameraOutput output,
                       std::shared_ptr<CameraFrames> frames, Update update)
    : queue_(std::move(queue)),
      output_(output),
      frames_(std::move(frames)),
      update_(std::move(update)),
      session_(av::CaptureSession::make()),
      video_(av::CaptureVideoDataOutput::make()),
      cadence_(output.mode.rate.milliFPS) {}

CaptureRun::~CaptureRun() = default;

std::shared_ptr<CaptureRun> CaptureRun::make(std::shared_ptr<dispatch::Queue> queue,
                                             CameraOutput output,
                                             std::shared_ptr<CameraFrames> frames, Update update) {
    return std::make_shared<CaptureRun>(Token{}, std::move(queue), output, std::move(frames),
                                        std::move(update));
}

void CaptureRun::report(State state) {
    if (stopped_ || lastState_ == state) {
        return;
    }
    lastState_ = state;
    update_(state);
}

void CaptureRun::authorize() {
    assert(queue_->isCurrent());
    auto system = av::CaptureSystem::current();
    switch (system->authorizationStatus(av::MediaType::video)) {
        case av::AuthorizationStatus::authorized:
            configure();
            return;
        case av::AuthorizationStatus::notDetermined: {
            report(State::permission);
            std::weak_ptr<CaptureRun> weak = weak_from_this();
            auto queue = queue_;
            system->requestAccess(av::MediaType::video, [weak, queue](bool granted) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                // Handed over whole, so that a run this work outlives ends on its own queue.
                queue->async([self = std::move(self), granted] {
                    if (granted) {
                        self->configure();
                    } else {
                        self->report(State::permission);
                    }
                });
            });
            return;
        }
        case av::AuthorizationStatus::restricted:
        case av::AuthorizationStatus::denied:
            report(State::permission);
            return;
    }
}

void CaptureRun::configure() {
    assert(queue_->isCurrent());
    if (stopped_) {
        return;
    }
    report(State::starting);

    auto found = VideoSource::findDevice(output_.location, true);
    if (!found) {
        report(State::disconnected);
        return;
    }
    const std::shared_ptr<av::CaptureDevice> device = *found;
    if (!device->isConnected() || device->isSuspended()) {
        report(State::disconnected);
        return;
    }
    auto configuration = VideoSource::configurationFor(output_.mode, device);
    if (!configuration) {
        report(State::unsupported);
        return;
    }
    VideoSource::Configuration snapshot{device->activeFormat(),
                                        device->activeVideoMinFrameDuration(),
                                        device->activeVideoMaxFrameDuration()};

    auto input = av::CaptureDeviceInput::make(device);
    if (!input || !session_->canAddInput(*input)) {
        return setupFailed(device);
    }
    previous_ = snapshot;
    input_ = *input;
    session_->addInput(input_);

    if (!session_->canAddOutput(video_)) {
        return setupFailed(device);
    }
    session_->addOutput(video_);

    if (!VideoSource::apply(*configuration, device, session_)) {
        return setupFailed(device);
    }
    const auto formats = video_->availableVideoPixelFormatTypes();
    if (std::find(formats.begin(), formats.end(), cm::pixelFormat420v) == formats.end()) {
        return setupFailed(device);
    }
    video_->setVideoSettings({{av::pixelBufferPixelFormatTypeKey, cm::pixelFormat420v}});
    video_->setAlwaysDiscardsLateVideoFrames(true);
    video_->setSampleBufferDelegate(weak_from_this(), queue_);
    if (auto connection = video_->connectionWithMediaType(av::MediaType::video);
        connection && connection->isVideoMirroringSupported()) {
        connection->setAutomaticallyAdjustsVideoMirroring(false);
        connection->setVideoMirrored(false);
    }

    observe(av::captureSessionRuntimeErrorNotification, session_, State::failed);
    observe(av::captureDeviceWasDisconnectedNotification, device, State::disconnected);
    observe(av::captureSessionWasInterruptedNotification, session_, State::interrupted);

    session_->startRunning();

    // Starting a session can put the camera back on a format of its own choosing.
    if (!VideoSource::isApplied(*configuration, *device) &&
        !VideoSource::apply(*configuration, device, session_)) {
        return setupFailed(device);
    }
    if (!VideoSource::verify(output_.mode, *configuration, device, session_)) {
        return setupFailed(device);
    }
    // Set up; the state stays starting until the first frame is delivered.
}

void CaptureRun::setupFailed(const std::shared_ptr<av::CaptureDevice>& device) {
    report(device->isConnected() ? State::failed : State::disconnected);
    teardown();
}

void CaptureRun::observe(const std::string& name, const std::shared_ptr<const void>& object,
                         State state) {
    std::weak_ptr<CaptureRun> weak = weak_from_this();
    auto queue = queue_;
    auto token = foundation::NotificationCenter::defaultCenter()->addObserver(
        name, object, [weak, queue, state](const foundation::NotificationCenter::Notification&) {
            if (auto self = weak.lock()) {
                queue->async([self = std::move(self), state] { self->handleNotification(state); });
            }
        });
    observers_.push_back(token);
}

void CaptureRun::handleNotification(State state) {
    assert(queue_->isCurrent());
    report(state);
    resetPacing();
    if (state != State::interrupted) {
        teardown();
    }
}

void CaptureRun::didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                                       const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                                       const std::shared_ptr<av::CaptureConnection>&) {
    assert(queue_->isCurrent());
    frameArrived(sampleBuffer);
}

void CaptureRun::didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                                     const std::shared_ptr<cm::SampleBuffer>&,
                                     const std::shared_ptr<av::CaptureConnection>&) {
    assert(queue_->isCurrent());
    frames_->statistics().cameraDropped();
    skipped_ = true;
}

void CaptureRun::frameArrived(const std::shared_ptr<cm::SampleBuffer>& buffer) {
    if (stopped_ || !session_->isRunning()) {
        return;
    }
    const cm::Time now = cm::HostClock::current();
#if defined(HOLVANE_PLANTED_PACING_FAULT) && HOLVANE_PLANTED_PACING_FAULT == 2
    // Planted: every fifth camera frame is lost on the way in.
    if (++plantedCount_ % 5 == 0) {
        return;
    }
#endif
    latest_ = buffer;
    cadence_.recordArrival(now);
    if (timer_) {
        return;
    }
    startPacing();
}

void CaptureRun::startPacing() {
    const auto interval = slotInterval(cadence_.period);
    timer_ = queue_->makeTimer(true);
    timer_->schedule(dispatch::after(interval + quarterOf(interval)), interval, timerLeeway);
    std::weak_ptr<CaptureRun> weak = weak_from_this();
    timer_->setEventHandler([weak] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
    timer_->resume();
    // The first frame after a reset is offered at once, in slot 0; the timer's ticks follow.
    tickDue_.reset();
    tick();
    tickDue_ =
        std::chrono::nanoseconds{cm::HostClock::current().value} + interval + quarterOf(interval);
}

void CaptureRun::tick() {
    assert(queue_->isCurrent());
    const cm::Time now = cm::HostClock::current();
    if (tickDue_) {
        // How late the timer ran; a tick a whole interval late or more stands for those it
        // replaced, so the next one is due after it.
        const std::chrono::nanoseconds at{now.value};
        const auto interval = slotInterval(cadence_.period);
        frames_->statistics().tickRan(at - *tickDue_, at);
        *tickDue_ += interval;
        while (*tickDue_ + interval <= at) {
            *tickDue_ += interval;
        }
    }
    if (stopped_ || !latest_) {
        return;
    }
    if (cadence_.isStalled(now)) {
        resetPacing();
        report(State::interrupted);
        return;
    }
    const bool fresh = cadence_.hasNewFrame;
    auto slot = cadence_.nextSlot(tickReading(now, cadence_));
    if (!slot) {
        return;
    }
    auto frame = latest_;
#if defined(HOLVANE_PLANTED_PACING_FAULT) && HOLVANE_PLANTED_PACING_FAULT == 1
    // Planted: every fifth slot sends the frame the slot before it sent, again.
    if (++plantedCount_ % 5 == 0 && lastDelivered_) {
        frame = lastDelivered_;
    }
    lastDelivered_ = frame;
#endif
    if (!frames_->deliver(frame, slot->time, slot->discontinuity || skipped_)) {
        resetPacing();
        report(State::unsupported);
        return;
    }
    frames_->statistics().frameSent(!fresh, slot->discontinuity || skipped_);
    skipped_ = false;
    report(slot->slowed ? State::repeating : State::streaming);
}

void CaptureRun::resetPacing() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    latest_.reset();
    tickDue_.reset();
    cadence_ = FrameCadence(output_.mode.rate.milliFPS);
    skipped_ = true;
}

void CaptureRun::teardown() {
    assert(queue_->isCurrent());
    if (stopped_) {
        return;
    }
    stopped_ = true;
    resetPacing();

    auto center = foundation::NotificationCenter::defaultCenter();
    for (const auto& token : observers_) {
        center->removeObserver(token);
    }
    observers_.clear();

    video_->setSampleBufferDelegate({}, nullptr);
    if (session_->isRunning()) {
        session_->stopRunning();
    }
    const auto outputs = session_->outputs();
    if (std::find(outputs.begin(), outputs.end(), video_) != outputs.end()) {
        session_->removeOutput(video_);
    }
    if (input_) {
        const auto device = input_->device();
        session_->removeInput(input_);
        if (previous_ && device->isConnected() && !device->isInUseByAnotherApplication()) {
            const bool unchanged = device->activeFormat() == previous_->format &&
                                   VideoSource::isApplied(*previous_, *device);
            if (!unchanged) {
                // Giving the camera back is best effort: a refusal leaves it as the run set it.
                (void)VideoSource::apply(*previous_, device, session_);
            }
        }
    }
    input_.reset();
    previous_.reset();
}

}  // namespace holvane
