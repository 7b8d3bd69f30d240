#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatcher.h"
#include "platform/sysext/Error.h"
#include "platform/sysext/ExtensionProperties.h"
#include "platform/sysext/Manager.h"
#include "platform/sysext/ReplacementAction.h"
#include "platform/sysext/RequestResult.h"
#include "platform/sysext/linux/ExtensionCopy.h"
#include "platform/sysext/linux/ExtensionFolder.h"
#include "platform/sysext/linux/UnitFile.h"
#include "platform/sysext/linux/UserServiceManager.h"

namespace sysext {

// The system-extension service of a Linux desktop: an enabled extension is a systemd user
// service. Activation copies the extension out of the application bundle into the user's data
// folder, one folder per bundle version, writes a user unit for it and has the user's service
// manager reload, enable and start it; the request ends once the unit is active. Deactivation
// stops and disables the unit and removes it with the copies. A report lists the copies, each
// enabled when the unit runs it and is enabled and active.
//
// Layout under the data folder ($XDG_DATA_HOME, else ~/.local/share):
//   holvane/system-extensions/<identifier>/<version>/Contents/...   the copies
//   systemd/user/<identifier>.service                               the unit
// The unit lives in the data folder's unit directory, beside nothing of the user's own, so that
// the configuration folder's units and drop-ins stay the user's.
//
// Requests are answered one after another, in the order submitted, on a serial queue of the
// manager's own; the service manager's calls block that queue and nothing else, and every
// callback is posted to the request's queue.
class SystemdManager final : public Manager, public std::enable_shared_from_this<SystemdManager> {
    struct Token {};

  public:
    struct Configuration {
        std::filesystem::path dataHome;
        // The application bundle whose Contents/Library/SystemExtensions holds
        // "<identifier>.systemextension".
        std::filesystem::path applicationBundle;
        // What the unit passes to the extension's program.
        std::vector<std::string> extensionArguments;
        // How long a started unit must stay active before its activation counts as done.
        std::chrono::nanoseconds settleTime = std::chrono::milliseconds(500);
        // How long a job may run before the request gives up on it.
        std::chrono::nanoseconds jobTimeout = std::chrono::minutes(2);
    };

    static std::shared_ptr<SystemdManager> make(Configuration configuration,
                                                std::shared_ptr<dispatch::Dispatcher> dispatcher,
                                                UserServiceManager::Connect connect);
    SystemdManager(Token, Configuration configuration,
                   std::shared_ptr<dispatch::Dispatcher> dispatcher,
                   UserServiceManager::Connect connect);

    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; none without either.
    static std::optional<std::filesystem::path> defaultDataHome();
    // Where the copies of an extension and its unit go, for a data folder.
    static std::filesystem::path extensionFolder(const std::filesystem::path& dataHome,
                                                 const std::string& identifier);
    static std::filesystem::path unitFolder(const std::filesystem::path& dataHome);

    void submitRequest(std::shared_ptr<Request> request) override;

  private:
    // The request being answered and what it has found out so far.
    struct Run {
        std::shared_ptr<Request> request;
        uint64_t number = 0;
        std::string unit;
        std::filesystem::path unitPath;
        ExtensionFolder folder{{}};
        std::unique_ptr<UserServiceManager> services;
        ExtensionCopy packaged;
        ExtensionCopy installed;
        // The job whose end the run waits for, and what comes after it.
        std::string job;
        std::function<void()> afterJob;
    };

    void next();
    void begin();
    void report();
    void activate();
    void replacementAnswered(uint64_t run, ReplacementAction action);
    // Stops the unit where it runs, then goes on: the files a running service was started from
    // are neither replaced nor removed under it.
    void stopThen(std::function<void()> then);
    void install();
    void checkStarted();
    void deactivate();
    void removeService();
    void waitForJob(const UserServiceManager::Result<std::string>& job, const char* what,
                    std::function<void()> then);
    void jobRemoved(const UserServiceManager::JobRemoved& removed);
    std::expected<std::vector<ExtensionProperties>, Error> installedProperties();
    UnitFile unitFileFor(const ExtensionCopy& copy) const;

    void found(std::vector<ExtensionProperties> properties);
    void finish(RequestResult result);
    void fail(Error error);
    // Ends the run after its last callback has been posted, and starts the next one.
    void end();

    const Configuration configuration_;
    const std::shared_ptr<dispatch::Dispatcher> dispatcher_;
    const std::shared_ptr<dispatch::Queue> work_;
    const UserServiceManager::Connect connect_;

    std::deque<std::shared_ptr<Request>> waiting_;  // work
    std::optional<Run> run_;                        // work
    uint64_t runs_ = 0;                             // work
};

}  // namespace sysext
