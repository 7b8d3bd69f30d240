#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysext/Error.h"
#include "platform/sysext/ExtensionProperties.h"
#include "platform/sysext/Manager.h"
#include "platform/sysext/ReplacementAction.h"
#include "platform/sysext/RequestDelegate.h"
#include "platform/sysext/RequestResult.h"

namespace sysext {

// A system-extension service in memory. It keeps the installed copies and the extensions the
// user has allowed, answers requests the way the real service does (a report of the installed
// copies; an activation that asks before replacing a copy, may wait for the user's approval and
// may complete only after a restart; a deactivation that removes), and lets a test script what
// the real service would decide on its own: approval, restarts, a failure, silence, and stray
// callbacks for any request it has seen.
//
// Everything, answers included, goes through the requests' queues; the manager's own state
// belongs to the queue its requests are made with (the main queue).
class SimulatedManager final : public Manager,
                               public std::enable_shared_from_this<SimulatedManager> {
    struct Token {};

  public:
    // What survives a restart of the service.
    struct State {
        std::vector<ExtensionProperties> installed;
        // Identifiers of the extensions the user has allowed once; they install without asking.
        std::vector<std::string> approved;

        friend bool operator==(const State&, const State&) = default;
    };
    using StateObserver = std::function<void(const State&)>;

    static std::shared_ptr<SimulatedManager> make();
    explicit SimulatedManager(Token);

    void setState(State state);
    const State& state() const { return state_; }
    void setInstalled(std::vector<ExtensionProperties> installed);
    const std::vector<ExtensionProperties>& installed() const { return state_.installed; }
    // Called after every change of the state the service makes itself.
    void setStateObserver(StateObserver observer);

    // The copy that an activation installs, as the application bundle carries it. An
    // activation for an identifier with no packaged copy fails as not found.
    void setPackaged(ExtensionProperties packaged);

    // Installing an extension the user has not allowed yet waits for approve().
    void setApprovalRequired(bool required);
    // When set, the user allows a waiting installation this long after being asked.
    void setAutomaticApproval(std::optional<std::chrono::nanoseconds> after);
    // Activations and deactivations complete only at the next restart().
    void setRestartRequired(bool required);
    // The next request fails with this error, whatever it asks.
    void failNextRequest(Error error);
    // A service that does not answer records requests and sends nothing.
    void setAnswering(bool answering);
    // How long the service takes before it answers a request.
    void setAnswerDelay(std::chrono::nanoseconds delay);

    // The user allows the installation that waits for approval; false when none waits.
    bool approve();
    // The machine restarts: deactivated copies go, activations waiting for it take effect.
    void restart();

    // Every request submitted, in order, answered or not.
    const std::vector<std::shared_ptr<Request>>& submitted() const { return submitted_; }
    // The delegates' answers to replacement questions, in order.
    const std::vector<ReplacementAction>& replacementAnswers() const { return answers_; }

    // Single callbacks for any request, ended or not, delivered on its queue: what a faulty or
    // late service would send.
    void sendFoundProperties(const std::shared_ptr<Request>& request,
                             std::vector<ExtensionProperties> properties);
    void sendNeedsUserApproval(const std::shared_ptr<Request>& request);
    void sendFinished(const std::shared_ptr<Request>& request, RequestResult result);
    void sendFailed(const std::shared_ptr<Request>& request, Error error);
    // The delegate's answer reaches answered (cancel when the delegate is gone).
    void askReplacement(const std::shared_ptr<Request>& request, ExtensionProperties existing,
                        ExtensionProperties replacement,
                        std::function<void(ReplacementAction)> answered);

    void submitRequest(std::shared_ptr<Request> request) override;

  private:
    struct Waiting {
        std::shared_ptr<Request> request;
        ExtensionProperties copy;
    };

    void deliver(const std::shared_ptr<Request>& request,
                 std::function<void(RequestDelegate&, const std::shared_ptr<Request>&)> call);
    void answer(const std::shared_ptr<Request>& request);
    void activate(const std::shared_ptr<Request>& request);
    void install(const std::shared_ptr<Request>& request, const ExtensionProperties& packaged);
    void complete(const std::shared_ptr<Request>& request, const ExtensionProperties& copy);
    void deactivate(const std::shared_ptr<Request>& request);
    void replaceCopies(const std::string& identifier, std::optional<ExtensionProperties> copy);
    std::vector<ExtensionProperties> copiesOf(const std::string& identifier) const;
    bool isApproved(const std::string& identifier) const;
    void changed();

    State state_;                                           // main
    StateObserver observer_;                                // main
    std::vector<ExtensionProperties> packaged_;             // main
    bool approvalRequired_ = false;                         // main
    std::optional<std::chrono::nanoseconds> autoApproval_;  // main
    bool restartRequired_ = false;                          // main
    std::optional<Error> failure_;                          // main
    bool answering_ = true;                                 // main
    std::chrono::nanoseconds delay_{0};                     // main
    std::optional<Waiting> waiting_;                        // main
    std::vector<ExtensionProperties> pendingRestart_;       // main
    std::vector<std::shared_ptr<Request>> submitted_;       // main
    std::vector<ReplacementAction> answers_;                // main
};

}  // namespace sysext
