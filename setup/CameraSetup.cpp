/*
 * Carries an action from launch or a button press to the system-extension service and folds the
 * callbacks back into the observable properties. run() keeps the request in requestInFlight_, and
 * the answering callbacks compare theirs with it, so an answer to another request changes nothing.
 * Each accepted answer writes its result flags first and closes with endRequest(), which lets the
 * next run() through. Properties change only through write(), which calls the observers before it
 * returns, so they see the steps in the order written here.
 */
#include "setup/CameraSetup.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NumericStringCompare.h"
#include "platform/foundation/StandardizedPath.h"
#include "platform/foundation/bundle/ProcessInfo.h"
#include "platform/sysext/Manager.h"

namespace holvane {

namespace {

// Hands the main queue to the request, matching the asserts in the delegate methods below.
std::shared_ptr<sysext::Request> makeRequest(CameraSetup::Action action) {
    std::string identifier(CameraSetup::extensionIdentifier);
    auto queue = dispatch::Queue::main();
    switch (action) {
        case CameraSetup::Action::check:
            return sysext::Request::propertiesRequest(std::move(identifier), std::move(queue));
        case CameraSetup::Action::enable:
            return sysext::Request::activationRequest(std::move(identifier), std::move(queue));
        case CameraSetup::Action::disable:
            return sysext::Request::deactivationRequest(std::move(identifier), std::move(queue));
    }
    // The cases above cover the whole enum; this line only gives the function a value on every
    // path.
    return nullptr;
}

}  // namespace

std::shared_ptr<CameraSetup> CameraSetup::make() {
    return make(Process{foundation::Bundle::mainBundle(), foundation::ProcessInfo::arguments()});
}

// The controller must be owned by a shared_ptr, because run() takes weak_from_this(). Token is
// private, so outside code cannot name it and comes through here.
std::shared_ptr<CameraSetup> CameraSetup::make(Process process) {
    return std::make_shared<CameraSetup>(Token{}, std::move(process));
}

CameraSetup::CameraSetup(Token, Process process) : process_(std::move(process)) {}

CameraSetup::Observation CameraSetup::observe(std::function<void(Property)> observer) {
    return observers_.observe(std::move(observer));
}

void CameraSetup::start() {
    assert(dispatch::Queue::main()->isCurrent());
    if (started_) {
        return;
    }
    // Set before run(), so an observer that calls start() again during the notifications returns
    // at once.
    write(started_, true, Property::started);
    // The whole argument must match, at any position: "--activate=1" leads to a plain check.
    const bool activate = std::ranges::any_of(process_.arguments, [](const std::string& argument) {
        return argument == activateArgument;
    });
    run(activate ? Action::enable : Action::check);
}

void CameraSetup::run(Action action) {
    assert(dispatch::Queue::main()->isCurrent());
    if (requestInFlight_) {
        return;
    }
    // A refusal changes only error_; the flags from the last answer stay.
    if (!isAtRequiredLocation()) {
        write(error_, std::optional<std::string>(moveText), Property::error);
        return;
    }
    write(action_, std::optional<Action>(action), Property::action);
    write(error_, std::optional<std::string>(), Property::error);
    write(needsApproval_, false, Property::needsApproval);
    // The delegate is weak, so the request held in requestInFlight_ does not keep its own
    // controller alive. The request is stored before it is submitted, since an answer is accepted
    // only if it matches the stored one.
    auto request = makeRequest(action);
    request->setDelegate(weak_from_this());
    write(requestInFlight_, request, Property::requestInFlight);
    // Without a service the request is never answered, as with a service that stays silent.
    if (auto manager = sysext::Manager::sharedManager()) {
        manager->submitRequest(std::move(request));
    }
}

sysext::ReplacementAction CameraSetup::actionForReplacingExtension(
    const std::shared_ptr<sysext::Request>&, const sysext::ExtensionProperties& existing,
    const sysext::ExtensionProperties& extension) {
    assert(dispatch::Queue::main()->isCurrent());
    // An installed copy newer than the packaged one is never replaced by an older build.
    const bool replace =
        action_ == Action::enable &&
        !(foundation::compareNumerically(existing.bundleVersion, extension.bundleVersion) > 0);
    return replace ? sysext::ReplacementAction::replace : sysext::ReplacementAction::cancel;
}

// An interim notice: the request stays in flight, and the flag is lowered by its finish or
// failure.
void CameraSetup::requestNeedsUserApproval(const std::shared_ptr<sysext::Request>&) {
    assert(dispatch::Queue::main()->isCurrent());
    write(needsApproval_, true, Property::needsApproval);
}

void CameraSetup::foundProperties(const std::shared_ptr<sysext::Request>& request,
                                  const std::vector<sysext::ExtensionProperties>& properties) {
    assert(dispatch::Queue::main()->isCurrent());
    if (!isInFlight(request)) {
        return;
    }
    // A copy on its way out does not count as installed, even while it is still enabled.
    auto active = std::ranges::find_if(properties, [](const sysext::ExtensionProperties& copy) {
        return copy.isEnabled && !copy.isUninstalling;
    });
    const bool found = active != properties.end();
    write(enabled_, found, Property::enabled);
    const bool awaiting = std::ranges::any_of(
        properties,
        [](const sysext::ExtensionProperties& copy) { return copy.isAwaitingUserApproval; });
    // Approval matters only when no copy is active: with one copy enabled and another awaiting
    // approval, enabled_ is true and needsApproval_ false.
    write(needsApproval_, !found && awaiting, Property::needsApproval);
    bool update = false;
    if (found) {
        // Without a version of its own the application claims no update. With "11" installed and
        // "12" here the comparison is negative and needsUpdate_ becomes true.
        if (auto version = applicationVersion()) {
            update = foundation::compareNumerically(active->bundleVersion, *version) < 0;
        }
    }
    write(needsUpdate_, update, Property::needsUpdate);
    endRequest();
}

void CameraSetup::didFinishWithResult(const std::shared_ptr<sysext::Request>& request,
                                      sysext::RequestResult result) {
    assert(dispatch::Queue::main()->isCurrent());
    if (!isInFlight(request)) {
        return;
    }
    // A check takes its flags from foundProperties(), which also ends the request, so a finish
    // that follows it is already dropped above.
    if (action_ != Action::check) {
        write(needsApproval_, false, Property::needsApproval);
        write(needsRestart_, result == sysext::RequestResult::willCompleteAfterReboot,
              Property::needsRestart);
        // While a restart is pending, enabled_ and needsUpdate_ keep their former values, because
        // the change has not taken effect yet.
        if (!needsRestart_) {
            write(enabled_, action_ == Action::enable, Property::enabled);
            write(needsUpdate_, false, Property::needsUpdate);
        }
    }
    endRequest();
}

void CameraSetup::didFailWithError(const std::shared_ptr<sysext::Request>& request,
                                   const sysext::Error& error) {
    assert(dispatch::Queue::main()->isCurrent());
    if (!isInFlight(request)) {
        return;
    }
    // Description "Denied", domain "D" and code 4 give "Denied (D 4)".
    std::string text =
        error.localizedDescription + " (" + error.domain + " " + std::to_string(error.code) + ")";
    write(error_, std::optional<std::string>(std::move(text)), Property::error);
    write(needsApproval_, false, Property::needsApproval);
    endRequest();
}

// Value is deduced from both arguments, so callers spell out the optional or shared_ptr type.
// Writing an equal value notifies nobody.
template <typename Value>
void CameraSetup::write(Value& stored, Value value, Property property) {
    if (stored == value) {
        return;
    }
    stored = std::move(value);
    observers_.notify(property);
}

bool CameraSetup::isAtRequiredLocation() const {
    if (!process_.bundle) {
        return false;
    }
    // The fixed location is compared as written, so any other spelling of it is refused.
    return foundation::standardizedPath(process_.bundle->bundleURL().string()) == requiredLocation;
}

// The null test keeps a null request from matching while the controller is idle.
bool CameraSetup::isInFlight(const std::shared_ptr<sysext::Request>& request) const {
    return requestInFlight_ != nullptr && requestInFlight_ == request;
}

std::optional<std::string> CameraSetup::applicationVersion() const {
    if (!process_.bundle) {
        return std::nullopt;
    }
    return process_.bundle->infoDictionary().stringForKey("CFBundleVersion");
}

// Must come last in an answer: didFinishWithResult() still reads action_, and observers told that
// the request is gone should find the result flags in place.
void CameraSetup::endRequest() {
    write(requestInFlight_, std::shared_ptr<sysext::Request>(), Property::requestInFlight);
    write(action_, std::optional<Action>(), Property::action);
}

}  // namespace holvane
