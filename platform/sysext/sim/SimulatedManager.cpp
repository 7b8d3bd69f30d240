/*
 * Plays a system-extension service by walking each request through queued steps. submitRequest
 * records the request and queues answer, which reports the installed copies or goes on to activate
 * or deactivate; an activation passes through install and complete, with a replacement question or
 * a wait for approval in between when needed. Delegate callbacks are queued on the request's own
 * queue, so they do not run inside the call that caused them. The observer, in contrast, is called
 * directly, after the state has changed. Work that comes back to the manager later holds it weakly
 * and does nothing once it is gone.
 */
#include "platform/sysext/sim/SimulatedManager.h"

#include <algorithm>
#include <utility>

namespace sysext {

// The way to create a manager: weak_from_this gives usable pointers only when a shared_ptr owns
// the object. The constructor has to be public for make_shared, and its private Token type keeps
// other callers from naming the argument.
std::shared_ptr<SimulatedManager> SimulatedManager::make() {
    return std::make_shared<SimulatedManager>(Token{});
}

SimulatedManager::SimulatedManager(Token) {}

// Does not call the observer, so loading a stored state is not reported back as a change.
void SimulatedManager::setState(State state) {
    state_ = std::move(state);
}

void SimulatedManager::setInstalled(std::vector<ExtensionProperties> installed) {
    state_.installed = std::move(installed);
}

void SimulatedManager::setStateObserver(StateObserver observer) {
    observer_ = std::move(observer);
}

// Holds at most one copy per identifier; a later call for the same identifier replaces the earlier
// one, as when the application is updated.
void SimulatedManager::setPackaged(ExtensionProperties packaged) {
    std::erase_if(packaged_, [&](const ExtensionProperties& copy) {
        return copy.bundleIdentifier == packaged.bundleIdentifier;
    });
    packaged_.push_back(std::move(packaged));
}

void SimulatedManager::setApprovalRequired(bool required) {
    approvalRequired_ = required;
}

void SimulatedManager::setAutomaticApproval(std::optional<std::chrono::nanoseconds> after) {
    autoApproval_ = after;
}

void SimulatedManager::setRestartRequired(bool required) {
    restartRequired_ = required;
}

void SimulatedManager::failNextRequest(Error error) {
    failure_ = std::move(error);
}

void SimulatedManager::setAnswering(bool answering) {
    answering_ = answering;
}

void SimulatedManager::setAnswerDelay(std::chrono::nanoseconds delay) {
    delay_ = delay;
}

bool SimulatedManager::approve() {
    if (!waiting_) {
        return false;
    }
    // Taken out before completing: the observer runs inside complete, and a call to approve from
    // there must find nothing waiting instead of completing the same request twice.
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    const std::string& identifier = waiting.copy.bundleIdentifier;
    if (!isApproved(identifier)) {
        state_.approved.push_back(identifier);
    }
    complete(waiting.request, waiting.copy);
    return true;
}

void SimulatedManager::restart() {
    std::erase_if(state_.installed,
                  [](const ExtensionProperties& copy) { return copy.isUninstalling; });
    // Works on a copy of each entry, in the order of activation. If 1.0 and then 2.0 of one
    // extension are pending, the second replaces the first and 2.0 stays. The requests hear
    // nothing here, as complete has already answered them.
    for (ExtensionProperties enabled : pendingRestart_) {
        enabled.isEnabled = true;
        replaceCopies(enabled.bundleIdentifier, enabled);
    }
    pendingRestart_.clear();
    changed();
}

void SimulatedManager::sendFoundProperties(const std::shared_ptr<Request>& request,
                                           std::vector<ExtensionProperties> properties) {
    // The list is captured by value, so the delegate sees the copies as they were when the report
    // was sent, even if the state changes before the queue gets to it.
    deliver(request, [properties = std::move(properties)](RequestDelegate& delegate,
                                                          const std::shared_ptr<Request>& r) {
        delegate.foundProperties(r, properties);
    });
}

void SimulatedManager::sendNeedsUserApproval(const std::shared_ptr<Request>& request) {
    deliver(request, [](RequestDelegate& delegate, const std::shared_ptr<Request>& r) {
        delegate.requestNeedsUserApproval(r);
    });
}

void SimulatedManager::sendFinished(const std::shared_ptr<Request>& request, RequestResult result) {
    deliver(request, [result](RequestDelegate& delegate, const std::shared_ptr<Request>& r) {
        delegate.didFinishWithResult(r, result);
    });
}

void SimulatedManager::sendFailed(const std::shared_ptr<Request>& request, Error error) {
    deliver(request, [error = std::move(error)](RequestDelegate& delegate,
                                                const std::shared_ptr<Request>& r) {
        delegate.didFailWithError(r, error);
    });
}

// Asks on the request's queue and calls answered there too, right after the delegate returns. The
// two copies travel by value because the question runs after this call has ended.
void SimulatedManager::askReplacement(const std::shared_ptr<Request>& request,
                                      ExtensionProperties existing, ExtensionProperties replacement,
                                      std::function<void(ReplacementAction)> answered) {
    request->queue()->async([request, existing = std::move(existing),
                             replacement = std::move(replacement), answered = std::move(answered)] {
        ReplacementAction action = ReplacementAction::cancel;
        if (auto delegate = request->delegate()) {
            action = delegate->actionForReplacingExtension(request, existing, replacement);
        }
        answered(action);
    });
}

void SimulatedManager::submitRequest(std::shared_ptr<Request> request) {
    // Recorded before the test below, so that a silent service still shows what it was asked.
    // Whether to answer and how long to wait are read now: turning answers on later does not
    // revive a request submitted while they were off.
    submitted_.push_back(request);
    if (!answering_) {
        return;
    }
    auto work = [weak = weak_from_this(), request] {
        if (auto self = weak.lock()) {
            self->answer(request);
        }
    };
    if (delay_ > std::chrono::nanoseconds::zero()) {
        request->queue()->asyncAfter(dispatch::after(delay_), std::move(work));
    } else {
        request->queue()->async(std::move(work));
    }
}

void SimulatedManager::deliver(
    const std::shared_ptr<Request>& request,
    std::function<void(RequestDelegate&, const std::shared_ptr<Request>&)> call) {
    // The delegate is looked up when the callback runs, not when it is sent. The manager itself is
    // not captured, so a callback already queued still arrives after the manager has gone.
    request->queue()->async([request, call = std::move(call)] {
        // A delegate that has gone away hears nothing, as with the real service.
        if (auto delegate = request->delegate()) {
            call(*delegate, request);
        }
    });
}

void SimulatedManager::answer(const std::shared_ptr<Request>& request) {
    // Comes before the kind of request is looked at, and is cleared so that it strikes once. It is
    // taken when a request is answered, not when it is submitted, so with a delay the first
    // request to be answered gets it.
    if (failure_) {
        Error error = std::move(*failure_);
        failure_.reset();
        sendFailed(request, std::move(error));
        return;
    }
    switch (request->kind()) {
        case Request::Kind::properties:
            // An identifier with no copies is not an error here: the delegate gets an empty list.
            sendFoundProperties(request, copiesOf(request->identifier()));
            return;
        case Request::Kind::activation:
            activate(request);
            return;
        case Request::Kind::deactivation:
            deactivate(request);
            return;
    }
}

void SimulatedManager::activate(const std::shared_ptr<Request>& request) {
    auto packaged =
        std::ranges::find(packaged_, request->identifier(), &ExtensionProperties::bundleIdentifier);
    if (packaged == packaged_.end()) {
        sendFailed(request, Error::withCode(ErrorCode::extensionNotFound,
                                            "The extension is missing from the application."));
        return;
    }
    // Only an enabled copy that is not on its way out raises the question. One that waits for
    // approval is disabled, so activating again goes straight to install. Versions are not
    // compared; activating the same version asks too.
    auto existing = std::ranges::find_if(state_.installed, [&](const ExtensionProperties& copy) {
        return copy.bundleIdentifier == request->identifier() && copy.isEnabled &&
               !copy.isUninstalling;
    });
    if (existing == state_.installed.end()) {
        install(request, *packaged);
        return;
    }
    // The answer comes back later, when both iterators may no longer be valid, so the copies are
    // passed by value. What gets installed is the copy packaged at the time of the question, even
    // if setPackaged is called before the answer.
    askReplacement(request, *existing, *packaged,
                   [weak = weak_from_this(), request, copy = *packaged](ReplacementAction action) {
                       auto self = weak.lock();
                       if (!self) {
                           return;
                       }
                       self->answers_.push_back(action);
                       if (action == ReplacementAction::replace) {
                           self->install(request, copy);
                       } else {
                           self->sendFailed(request, Error::withCode(ErrorCode::requestCanceled,
                                                                     "The request was canceled."));
                       }
                   });
}

void SimulatedManager::install(const std::shared_ptr<Request>& request,
                               const ExtensionProperties& packaged) {
    if (!approvalRequired_ || isApproved(packaged.bundleIdentifier)) {
        complete(request, packaged);
        return;
    }
    // The state shows a disabled copy that awaits approval, while waiting_ keeps the packaged copy
    // unmarked for complete. The observer is told before the approval callback is queued.
    ExtensionProperties awaiting = packaged;
    awaiting.isEnabled = false;
    awaiting.isUninstalling = false;
    awaiting.isAwaitingUserApproval = true;
    replaceCopies(awaiting.bundleIdentifier, awaiting);
    changed();
    waiting_ = Waiting{request, packaged};
    sendNeedsUserApproval(request);
    if (autoApproval_) {
        request->queue()->asyncAfter(
            dispatch::after(*autoApproval_), [weak = weak_from_this(), request] {
                auto self = weak.lock();
                // Compares the request because the timer is not cancelled. If the test approves A
                // by hand and B is waiting when A's timer fires, the timer must not approve B.
                if (self && self->waiting_ && self->waiting_->request == request) {
                    self->approve();
                }
            });
    }
}

void SimulatedManager::complete(const std::shared_ptr<Request>& request,
                                const ExtensionProperties& copy) {
    // The copy is only set aside for restart: the installed list stays as it is and the observer
    // is not called from here.
    if (restartRequired_) {
        pendingRestart_.push_back(copy);
        sendFinished(request, RequestResult::willCompleteAfterReboot);
        return;
    }
    ExtensionProperties enabled = copy;
    enabled.isEnabled = true;
    enabled.isUninstalling = false;
    enabled.isAwaitingUserApproval = false;
    replaceCopies(enabled.bundleIdentifier, enabled);
    changed();
    sendFinished(request, RequestResult::completed);
}

void SimulatedManager::deactivate(const std::shared_ptr<Request>& request) {
    const std::string& identifier = request->identifier();
    // A copy already marked for removal does not count, so a second deactivation before the
    // restart fails as not found.
    const bool installed = std::ranges::any_of(state_.installed, [&](const auto& copy) {
        return copy.bundleIdentifier == identifier && !copy.isUninstalling;
    });
    if (!installed) {
        sendFailed(request, Error::withCode(ErrorCode::extensionNotFound,
                                            "The extension is not installed."));
        return;
    }
    if (restartRequired_) {
        for (ExtensionProperties& copy : state_.installed) {
            if (copy.bundleIdentifier == identifier) {
                copy.isUninstalling = true;
            }
        }
        // Drops an activation that waits for the same restart; otherwise restart would install the
        // extension again right after removing it.
        std::erase_if(pendingRestart_, [&](const ExtensionProperties& pending) {
            return pending.bundleIdentifier == identifier;
        });
        changed();
        sendFinished(request, RequestResult::willCompleteAfterReboot);
        return;
    }
    replaceCopies(identifier, std::nullopt);
    changed();
    sendFinished(request, RequestResult::completed);
}

// Removes the identifier's copies and, if given one, appends it, so at most one remains and it
// moves to the end of the list. The identifier must not refer into the installed list, whose
// elements move while they are compared. Callers report the change themselves.
void SimulatedManager::replaceCopies(const std::string& identifier,
                                     std::optional<ExtensionProperties> copy) {
    std::erase_if(state_.installed, [&](const ExtensionProperties& installed) {
        return installed.bundleIdentifier == identifier;
    });
    if (copy) {
        state_.installed.push_back(std::move(*copy));
    }
}

// Includes copies that are disabled, awaiting approval or being uninstalled; their flags tell the
// delegate which is which.
std::vector<ExtensionProperties> SimulatedManager::copiesOf(const std::string& identifier) const {
    std::vector<ExtensionProperties> copies;
    std::ranges::copy_if(state_.installed, std::back_inserter(copies),
                         [&](const auto& copy) { return copy.bundleIdentifier == identifier; });
    return copies;
}

bool SimulatedManager::isApproved(const std::string& identifier) const {
    return std::ranges::find(state_.approved, identifier) != state_.approved.end();
}

// The observer gets a reference to the live state and runs before this returns, so callers finish
// their edits to the state first.
void SimulatedManager::changed() {
    if (observer_) {
        observer_(state_);
    }
}

}  // namespace sysext
