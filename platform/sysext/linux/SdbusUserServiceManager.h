#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/sysext/linux/UserServiceManager.h"

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace sysext {

// The user's service manager reached through sdbus-c++ on the session bus
// ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). The connection runs its own event
// loop thread, which is where job ends are handed over; calls are made from the caller's thread.
// Nothing thrown by the bus library leaves this class.
class SdbusUserServiceManager final : public UserServiceManager {
    struct Token {};

  public:
    static constexpr const char* serviceName = "org.freedesktop.systemd1";

    // Fails when no session bus answers or nothing owns the service manager's name on it.
    static Result<std::unique_ptr<UserServiceManager>> connect(JobRemovedHandler onJobRemoved);

    SdbusUserServiceManager(Token, std::unique_ptr<sdbus::IConnection> connection,
                            JobRemovedHandler onJobRemoved);
    ~SdbusUserServiceManager() override;
    SdbusUserServiceManager(const SdbusUserServiceManager&) = delete;
    SdbusUserServiceManager& operator=(const SdbusUserServiceManager&) = delete;

    Result<void> subscribe() override;
    Result<void> reload() override;
    Result<void> enableUnitFiles(const std::vector<std::string>& units) override;
    Result<void> disableUnitFiles(const std::vector<std::string>& units) override;
    Result<std::string> startUnit(const std::string& unit) override;
    Result<std::string> stopUnit(const std::string& unit) override;
    Result<std::string> unitFileState(const std::string& unit) override;
    Result<UnitStatus> unitStatus(const std::string& unit) override;
    std::optional<std::string> lastLogLine(const std::string& unit) override;

  private:
    Result<std::string> queueJob(const char* method, const std::string& unit);

    const std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> manager_;
    // Waits for the bus's signals and answers; ends when the bus goes away or on destruction.
    std::thread loop_;
};

}  // namespace sysext
