#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace sdbus {
class IConnection;
class Variant;
}  // namespace sdbus

// A private session bus (dbus-daemon --session on a socket of its own) with python3-dbusmock's
// systemd template on it, standing in for a user service manager for one test. The template's
// missing methods (Subscribe, Reload, EnableUnitFiles, DisableUnitFiles, GetUnitFileState) are
// added, and its unit methods answer as the real service manager does for units it has not
// loaded. While it lives, DBUS_SESSION_BUS_ADDRESS points at its bus; both processes are stopped
// when it goes.
class SystemdMock {
  public:
    // Without the service manager, the bus answers but nothing owns systemd's name on it.
    enum class With { serviceManager, busOnly };

    explicit SystemdMock(With with = With::serviceManager);
    ~SystemdMock();
    SystemdMock(const SystemdMock&) = delete;
    SystemdMock& operator=(const SystemdMock&) = delete;

    // False, after a test failure has been added, when a process could not be started.
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // How the next jobs end: a start job's result and the state it leaves the unit in, the
    // service's result and exit status when that state is not "active", a stop job's result.
    void setStartResult(const std::string& result);
    void setStateAfterStart(const std::string& state, const std::string& serviceResult = "success",
                            int exitStatus = 0);
    void setStopResult(const std::string& result);
    // Queues a job of the given type for a loaded unit, which then reports it.
    void queueJob(const std::string& unit, const std::string& type);

    // The service manager's method calls so far, one line each: the method and its arguments
    // ("StartUnit a.service replace", "EnableUnitFiles [a.service] false true").
    std::vector<std::string> calls() const;
    void clearCalls();

    // Ends the bus under whoever is connected to it, as the end of a session does.
    void stopBus();

  private:
    void addMethod(const std::string& interface, const std::string& name,
                   const std::string& inSignature, const std::string& outSignature,
                   const std::string& code) const;
    void configure(const std::string& key, const std::string& value) const;
    void stop(pid_t& process);

    TemporaryFolder folder_{"holvane-bus"};
    std::string address_;
    std::string previousAddress_;
    bool hadAddress_ = false;
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    bool ready_ = false;
    std::unique_ptr<sdbus::IConnection> connection_;
};
