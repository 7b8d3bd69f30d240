#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/bundle/Bundle.h"
#include "platform/sysext/Request.h"
#include "platform/sysext/RequestDelegate.h"
#include "setup/ObservationRegistry.h"

namespace holvane {

// The setup application's one controller: it asks the system-extension service to report on,
// install (or update) and remove the camera extension, and turns the answers into a few flags
// and one error text for the window. It submits only while the application runs from its fixed
// location, one request at a time, and lives on the main queue.
class CameraSetup final : public sysext::RequestDelegate,
                          public std::enable_shared_from_this<CameraSetup> {
    struct Token {};

  public:
    // What a request is for.
    enum class Action { check, enable, disable };
    // The observable properties, in declaration order.
    enum class Property {
        action,
        requestInFlight,
        started,
        enabled,
        needsApproval,
        needsRestart,
        needsUpdate,
        error
    };
    // What the controller learns of its process: where the application is and what it was
    // started with.
    struct Process {
        std::shared_ptr<const foundation::Bundle> bundle;
        std::vector<std::string> arguments;
    };

    static constexpr std::string_view extensionIdentifier = "local.holvane.mac.camera.extension";
    static constexpr std::string_view requiredLocation = "/Applications/Holvane Camera.app";
    static constexpr std::string_view moveText =
        "Move Holvane Camera to /Applications, then open it from there.";
    static constexpr std::string_view activateArgument = "--activate";

    // The controller of the running process: its main bundle and command-line arguments.
    static std::shared_ptr<CameraSetup> make();
    static std::shared_ptr<CameraSetup> make(Process process);
    CameraSetup(Token, Process process);
    CameraSetup(const CameraSetup&) = delete;
    CameraSetup& operator=(const CameraSetup&) = delete;

    // The action of the request in flight; none while idle.
    const std::optional<Action>& action() const { return action_; }
    // The request submitted last and not yet answered.
    const std::shared_ptr<sysext::Request>& requestInFlight() const { return requestInFlight_; }
    bool started() const { return started_; }
    // An enabled copy of the extension is installed, as of the last answer.
    bool enabled() const { return enabled_; }
    // The service waits for the user to allow the extension in the settings.
    bool needsApproval() const { return needsApproval_; }
    // The last activation or deactivation completes only after a restart.
    bool needsRestart() const { return needsRestart_; }
    // The enabled copy is older than the application's own build.
    bool needsUpdate() const { return needsUpdate_; }
    // The text of the last failure, for the user, verbatim.
    const std::optional<std::string>& error() const { return error_; }

    // Every write that changes a property is announced, with the property, right after it.
    using Observation = ObservationRegistry<Property>::Observation;
    [[nodiscard]] Observation observe(std::function<void(Property)> observer);

    // The launch check: acts only the first time.
    void start();
    // Submits a request for action, unless one is in flight or the application is not at its
    // fixed location.
    void run(Action action);

    sysext::ReplacementAction actionForReplacingExtension(
        const std::shared_ptr<sysext::Request>& request,
        const sysext::ExtensionProperties& existing,
        const sysext::ExtensionProperties& extension) override;
    void requestNeedsUserApproval(const std::shared_ptr<sysext::Request>& request) override;
    void foundProperties(const std::shared_ptr<sysext::Request>& request,
                         const std::vector<sysext::ExtensionProperties>& properties) override;
    void didFinishWithResult(const std::shared_ptr<sysext::Request>& request,
                             sysext::RequestResult result) override;
    void didFailWithError(const std::shared_ptr<sysext::Request>& request,
                          const sysext::Error& error) override;

  private:
    template <typename Value>
    void write(Value& stored, Value value, Property property);
    bool isAtRequiredLocation() const;
    bool isInFlight(const std::shared_ptr<sysext::Request>& request) const;
    std::optional<std::string> applicationVersion() const;
    void endRequest();

    const Process process_;

    std::optional<Action> action_;                      // main
    std::shared_ptr<sysext::Request> requestInFlight_;  // main
    bool started_ = false;                              // main
    bool enabled_ = false;                              // main
    bool needsApproval_ = false;                        // main
    bool needsRestart_ = false;                         // main
    bool needsUpdate_ = false;                          // main
    std::optional<std::string> error_;                  // main
    ObservationRegistry<Property> observers_;           // main
};

}  // namespace holvane
