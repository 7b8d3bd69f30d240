#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/sysext/Request.h"
#include "platform/sysext/RequestDelegate.h"
#include "platform/sysext/linux/SystemdManager.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/systemd/PackagedExtension.h"
#include "tests/support/systemd/SystemdMock.h"

// A request delegate that writes down every callback, one line each, from whichever thread the
// callbacks come on, and lets the test wait for a number of requests to end.
class WaitingDelegate final : public sysext::RequestDelegate {
  public:
    explicit WaitingDelegate(std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}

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

    void setAnswer(sysext::ReplacementAction answer);
    // False when fewer than count requests ended within the bound.
    bool waitForEnds(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(30));
    std::vector<std::string> events() const;
    std::optional<sysext::Error> lastError() const;
    // Every callback so far arrived on the request's queue.
    bool allOnQueue() const;

  private:
    void record(std::string event, bool ends);

    const std::shared_ptr<dispatch::Queue> queue_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;                                        // mutex_
    std::size_t ends_ = 0;                                                   // mutex_
    bool offQueue_ = false;                                                  // mutex_
    std::optional<sysext::Error> lastError_;                                 // mutex_
    sysext::ReplacementAction answer_ = sysext::ReplacementAction::replace;  // mutex_
};

// A request of one kind whose callbacks go to queue.
std::shared_ptr<sysext::Request> makeRequest(sysext::Request::Kind kind,
                                             const std::string& identifier,
                                             std::shared_ptr<dispatch::Queue> queue);

// The systemd-backed extension service on a private bus with the mocked service manager, a home
// folder of its own and an application bundle that carries an extension.
class SystemdFixture {
  public:
    static constexpr const char* identifier = "local.holvane.mac.camera.extension";
    static constexpr const char* unit = "local.holvane.mac.camera.extension.service";

    explicit SystemdFixture(SystemdMock::With with = SystemdMock::With::serviceManager,
                            const std::string& dataFolderName = "data");
    ~SystemdFixture();

    // Puts an extension of this build version into the application bundle.
    void package(const std::string& version);
    // Submits a request and waits for it to end; the callbacks it brought.
    std::vector<std::string> run(sysext::Request::Kind kind,
                                 const std::string& requestIdentifier = identifier);
    // Submits a request without waiting.
    void submit(sysext::Request::Kind kind, const std::string& requestIdentifier = identifier);

    std::filesystem::path copyFolder(const std::string& version) const;
    std::filesystem::path unitPath() const;
    std::string unitText() const;
    // Every file and link under the home folder, relative to it.
    std::vector<std::string> filesUnderHome() const;

    SystemdMock mock;
    TemporaryFolder home{"holvane-home"};
    std::filesystem::path dataHome;
    std::filesystem::path bundle;
    std::shared_ptr<dispatch::ThreadDispatcher> dispatcher;
    std::shared_ptr<dispatch::Queue> queue;
    std::shared_ptr<WaitingDelegate> delegate;
    std::shared_ptr<sysext::SystemdManager> manager;

  private:
    std::size_t submitted_ = 0;
};
