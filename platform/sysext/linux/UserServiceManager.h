#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sysext {

// What the extension manager asks of the user's service manager (systemd --user on the session
// bus): a seam, so that the manager's logic reads as steps and the bus stays behind it. Calls
// block until the service manager answers; make them off the main queue. The end of a job
// arrives on the connection's own thread, through the handler given when connecting.
class UserServiceManager {
  public:
    // A call that the service manager refused or that never reached it: the D-Bus error's name
    // and message.
    struct Failure {
        std::string name;
        std::string message;

        friend bool operator==(const Failure&, const Failure&) = default;
    };
    template <typename Value>
    using Result = std::expected<Value, Failure>;

    // A job that has ended, and how: "done", "canceled", "timeout", "failed", "dependency" or
    // "skipped".
    struct JobRemoved {
        std::string job;
        std::string unit;
        std::string result;
    };
    using JobRemovedHandler = std::function<void(JobRemoved)>;

    // What the service manager knows of one unit right now.
    struct UnitStatus {
        // False when the service manager has not loaded the unit (it is then inactive).
        bool loaded = false;
        std::string activeState;
        // The type of the job queued for the unit ("start", "stop", ...); empty when none is.
        std::string jobType;
        // The service's last result ("success", "exit-code", "signal", ...) and its main
        // process's exit status, where the service manager reports them.
        std::string serviceResult;
        std::optional<int> exitStatus;
    };

    // Connects to the service manager; job ends go to onJobRemoved from then on.
    using Connect =
        std::function<Result<std::unique_ptr<UserServiceManager>>(JobRemovedHandler onJobRemoved)>;

    virtual ~UserServiceManager() = default;

    // Asks for job signals, which the service manager sends only to subscribers.
    virtual Result<void> subscribe() = 0;
    virtual Result<void> reload() = 0;
    virtual Result<void> enableUnitFiles(const std::vector<std::string>& units) = 0;
    virtual Result<void> disableUnitFiles(const std::vector<std::string>& units) = 0;
    // The path of the job that starts or stops the unit.
    virtual Result<std::string> startUnit(const std::string& unit) = 0;
    virtual Result<std::string> stopUnit(const std::string& unit) = 0;
    // "enabled", "disabled", "linked", ...
    virtual Result<std::string> unitFileState(const std::string& unit) = 0;
    virtual Result<UnitStatus> unitStatus(const std::string& unit) = 0;
    // The unit's last line in the user's journal, where one can be read.
    virtual std::optional<std::string> lastLogLine(const std::string& unit) = 0;
};

}  // namespace sysext
