/*
 * Runs the systemd extension manager against a mock and turns its asynchronous callbacks into a
 * list of strings that tests can compare. A submitted request comes back through the delegate's
 * callbacks, each of which records one event under a mutex and wakes the waiting test thread.
 * Waiting works on running totals: the fixture counts what it submits, the delegate counts what
 * has ended, and both only grow. A request submitted past the fixture would therefore put the two
 * out of step.
 */
#include "tests/platform/sysext/linux/SystemdFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/FileContents.h"
#include "platform/sysext/linux/SdbusUserServiceManager.h"

using namespace std::chrono_literals;

sysext::ReplacementAction WaitingDelegate::actionForReplacingExtension(
    const std::shared_ptr<sysext::Request>&, const sysext::ExtensionProperties& existing,
    const sysext::ExtensionProperties& extension) {
    record("replace " + existing.bundleVersion + " with " + extension.bundleVersion, false);
    // Taken only now, because record locks the same mutex itself.
    std::lock_guard lock(mutex_);
    return answer_;
}

void WaitingDelegate::requestNeedsUserApproval(const std::shared_ptr<sysext::Request>&) {
    record("approval", false);
}

// Ends a properties request with one line, such as "found some.id@1+enabled" for a single enabled
// copy of version 1. With no copies the line is just "found".
void WaitingDelegate::foundProperties(const std::shared_ptr<sysext::Request>&,
                                      const std::vector<sysext::ExtensionProperties>& properties) {
    std::string line = "found";
    for (const auto& copy : properties) {
        line += " " + copy.bundleIdentifier + "@" + copy.bundleVersion +
                (copy.isEnabled ? "+enabled" : "") + (copy.isUninstalling ? "+uninstalling" : "") +
                (copy.isAwaitingUserApproval ? "+awaiting" : "");
    }
    record(line, true);
}

void WaitingDelegate::didFinishWithResult(const std::shared_ptr<sysext::Request>&,
                                          sysext::RequestResult result) {
    record(result == sysext::RequestResult::completed ? "finished" : "finished after reboot", true);
}

void WaitingDelegate::didFailWithError(const std::shared_ptr<sysext::Request>&,
                                       const sysext::Error& error) {
    {
        // Stored before the end is recorded, so a test woken by waitForEnds already finds the
        // error. The inner scope releases the mutex, which record needs next.
        std::lock_guard lock(mutex_);
        lastError_ = error;
    }
    record("failed " + std::to_string(error.code), true);
}

void WaitingDelegate::setAnswer(sysext::ReplacementAction answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

// An event with ends set closes its request; replacement and approval events leave it open.
void WaitingDelegate::record(std::string event, bool ends) {
    // Has to be asked on the thread that delivers the callback. One callback off the queue is
    // remembered for good.
    const bool onQueue = queue_->isCurrent();
    std::lock_guard lock(mutex_);
    offQueue_ = offQueue_ || !onQueue;
    events_.push_back(std::move(event));
    // Changed under the same lock as the list, so whoever sees the new count also sees its event.
    ends_ += ends ? 1 : 0;
    changed_.notify_all();
}

// The count is a total since construction, not a number of further ends: after two finished
// requests, waiting for 2 returns at once. False means the bound passed first.
bool WaitingDelegate::waitForEnds(std::size_t count, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return ends_ >= count; });
}

std::vector<std::string> WaitingDelegate::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::optional<sysext::Error> WaitingDelegate::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool WaitingDelegate::allOnQueue() const {
    std::lock_guard lock(mutex_);
    return !offQueue_;
}

// Several initializers use other members (home, dispatcher, queue), so the declaration order in
// the class must keep those ahead of their users. The manager is made in the body, when the mock
// and the rest exist.
SystemdFixture::SystemdFixture(SystemdMock::With with, const std::string& dataFolderName)
    : mock(with),
      dataHome(home.path() / dataFolderName),
      bundle(home.path() / "Holvane Camera.app"),
      dispatcher(std::make_shared<dispatch::ThreadDispatcher>()),
      queue(dispatcher->makeQueue("test.requests", dispatch::QualityOfService::userInitiated)),
      delegate(std::make_shared<WaitingDelegate>(queue)) {
    sysext::SystemdManager::Configuration configuration;
    configuration.dataHome = dataHome;
    configuration.applicationBundle = bundle;
    configuration.extensionArguments = {"--simulate"};
    // Long enough for the mock to have answered, short enough not to slow the tests.
    configuration.settleTime = 20ms;
    manager = sysext::SystemdManager::make(std::move(configuration), dispatcher,
                                           &sysext::SdbusUserServiceManager::connect);
}

SystemdFixture::~SystemdFixture() {
    manager.reset();
    dispatcher.reset();
}

// The request comes back without a delegate; the caller sets one before submitting, or no event
// would be recorded.
std::shared_ptr<sysext::Request> makeRequest(sysext::Request::Kind kind,
                                             const std::string& identifier,
                                             std::shared_ptr<dispatch::Queue> queue) {
    switch (kind) {
        case sysext::Request::Kind::properties:
            return sysext::Request::propertiesRequest(identifier, std::move(queue));
        case sysext::Request::Kind::activation:
            return sysext::Request::activationRequest(identifier, std::move(queue));
        case sysext::Request::Kind::deactivation:
            return sysext::Request::deactivationRequest(identifier, std::move(queue));
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new kind is not handled.
    return nullptr;
}

void SystemdFixture::package(const std::string& version) {
    packageExtension(bundle, identifier, version);
}

// Returns without waiting, so several requests can be in flight at once.
void SystemdFixture::submit(sysext::Request::Kind kind, const std::string& requestIdentifier) {
    auto request = makeRequest(kind, requestIdentifier, queue);
    request->setDelegate(delegate);
    ++submitted_;
    manager->submitRequest(std::move(request));
}

std::vector<std::string> SystemdFixture::run(sysext::Request::Kind kind,
                                             const std::string& requestIdentifier) {
    const std::size_t before = delegate->events().size();
    submit(kind, requestIdentifier);
    // Waits for everything submitted so far: after two bare submits, this waits for three ends,
    // and events of those two that arrive meanwhile are in the result as well. A timeout is a
    // non-fatal failure and still returns what was recorded.
    EXPECT_TRUE(delegate->waitForEnds(submitted_)) << "the request did not end";
    auto events = delegate->events();
    return {events.begin() + static_cast<std::ptrdiff_t>(before), events.end()};
}

std::filesystem::path SystemdFixture::copyFolder(const std::string& version) const {
    return sysext::SystemdManager::extensionFolder(dataHome, identifier) / version;
}

std::filesystem::path SystemdFixture::unitPath() const {
    return sysext::SystemdManager::unitFolder(dataHome) / unit;
}

// A unit file that is missing reads as an empty string, the same as an empty one.
std::string SystemdFixture::unitText() const {
    return foundation::readFileContents(unitPath()).value_or("");
}

std::vector<std::string> SystemdFixture::filesUnderHome() const {
    std::vector<std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(home.path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        // is_directory follows links, so the second test keeps links to folders in the list. Plain
        // folders are left out, even empty ones.
        if (!it->is_directory() || it->is_symlink()) {
            files.push_back(std::filesystem::relative(it->path(), home.path()).string());
        }
    }
    // Directory iteration has no fixed order, and tests need a stable list to compare.
    std::ranges::sort(files);
    return files;
}
