/*
 * Forwards samples and property changes to the installed handlers and decides registration
 * attempts from a script. One mutex guards the handlers, the two refusal scripts and the event
 * list, so a test can change or read them while providers work on other threads. admit() checks an
 * attempt against the script for its kind and records the outcome. Starting a provider and a
 * registration change need no work here.
 */
#include "platform/cmio/sim/SimulatedHost.h"

#include <utility>

#include "platform/dispatch/Queue.h"

namespace cmio {

void SimulatedHost::setSampleHandler(SampleHandler handler) {
    // An empty function becomes a null pointer, so setting one removes the handler and the senders
    // need test only the pointer.
    auto shared = handler ? std::make_shared<const SampleHandler>(std::move(handler)) : nullptr;
    dispatch::MutexLock lock(mutex_);
    sampleHandler_ = std::move(shared);
}

void SimulatedHost::setNoticeHandler(NoticeHandler handler) {
    auto shared = handler ? std::make_shared<const NoticeHandler>(std::move(handler)) : nullptr;
    dispatch::MutexLock lock(mutex_);
    noticeHandler_ = std::move(shared);
}

void SimulatedHost::refuseAddDevice(int64_t count) {
    dispatch::MutexLock lock(mutex_);
    // Replaces the earlier script instead of adding to it: refusing 2 and then 3 leaves 3. A count
    // of zero or less refuses nothing.
    addRefusals_ = Refusals{count, false};
}

void SimulatedHost::refuseAddDeviceUntilAllowed() {
    dispatch::MutexLock lock(mutex_);
    addRefusals_ = Refusals{0, true};
}

void SimulatedHost::allowAddDevice() {
    dispatch::MutexLock lock(mutex_);
    addRefusals_ = Refusals{};
}

void SimulatedHost::refuseRemoveDevice(int64_t count) {
    dispatch::MutexLock lock(mutex_);
    removeRefusals_ = Refusals{count, false};
}

void SimulatedHost::refuseRemoveDeviceUntilAllowed() {
    dispatch::MutexLock lock(mutex_);
    removeRefusals_ = Refusals{0, true};
}

void SimulatedHost::allowRemoveDevice() {
    dispatch::MutexLock lock(mutex_);
    removeRefusals_ = Refusals{};
}

std::vector<RegistrationEvent> SimulatedHost::registrationEvents() const {
    dispatch::MutexLock lock(mutex_);
    return events_;
}

void SimulatedHost::clearRegistrationEvents() {
    dispatch::MutexLock lock(mutex_);
    events_.clear();
}

void SimulatedHost::startProvider(const std::shared_ptr<Provider>&) {}

bool SimulatedHost::admit(RegistrationEvent::Kind kind, const std::shared_ptr<Provider>&,
                          const std::shared_ptr<Device>& device, bool possible) {
    // Read before locking, so the dispatcher isn't called with mutex_ held.
    auto time = dispatch::now();
    dispatch::MutexLock lock(mutex_);
    bool accepted = possible;
    // An impossible attempt fails without using up a refusal: with a count of 1, an impossible
    // attempt and two possible ones give refused, refused, accepted.
    if (possible) {
        auto& refusals = kind == RegistrationEvent::Kind::add ? addRefusals_ : removeRefusals_;
        if (refusals.untilAllowed) {
            accepted = false;
        } else if (refusals.next > 0) {
            --refusals.next;
            accepted = false;
        }
    }
    events_.push_back(RegistrationEvent{kind, device, accepted, time});
    return accepted;
}

void SimulatedHost::registrationChanged(RegistrationEvent::Kind, const std::shared_ptr<Provider>&,
                                        const std::shared_ptr<Device>&) {}

void SimulatedHost::propertiesChanged(const std::shared_ptr<Device>& device,
                                      const PropertiesDictionary& properties) {
    std::shared_ptr<const NoticeHandler> handler;
    {
        dispatch::MutexLock lock(mutex_);
        // The copied pointer keeps the handler alive if another thread replaces it during the
        // call. Calling it after the lock is released lets it use this object's own methods
        // without deadlock.
        handler = noticeHandler_;
    }
    if (handler) {
        (*handler)(device, properties);
    }
}

void SimulatedHost::sendSample(const std::shared_ptr<Stream>& stream,
                               const std::shared_ptr<cm::SampleBuffer>& buffer,
                               uint32_t discontinuity, uint64_t hostTimeInNanoseconds) {
    std::shared_ptr<const SampleHandler> handler;
    {
        dispatch::MutexLock lock(mutex_);
        // As in propertiesChanged(), a handler replaced at this moment may still receive this
        // sample.
        handler = sampleHandler_;
    }
    if (handler) {
        (*handler)(stream, buffer, discontinuity, hostTimeInNanoseconds);
    }
}

}  // namespace cmio
