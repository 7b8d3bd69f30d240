/*
 * Answers extension requests by driving a systemd user service through a chain of steps on one
 * serial work queue. A request waits in a deque until no run is open, then becomes the run whose
 * state the steps share. Steps that cannot finish at once (a systemd job, the settle time, the
 * delegate's answer) return and are resumed by something posted to the work queue, which checks
 * that it still belongs to the open run. A run closes through found, finish or fail, which post
 * the callback, discard the run state and let the next request begin. After one of those calls the
 * run state is gone, so the code that made the call must return without touching it.
 */
#include "platform/sysext/linux/SystemdManager.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/foundation/FileContents.h"
#include "platform/sysext/RequestDelegate.h"
#include "platform/sysext/linux/UserNamespaces.h"

namespace sysext {

namespace {

// A unit file that has grown past this is not one the manager wrote.
constexpr std::size_t largestUnitFile = 64 * 1024;

// Whether one of a text's lines, each ended by a line break, is `line`.
bool hasLine(const std::string& text, const std::string& line) {
    // Putting a line break on both sides makes the match cover a whole line, the first one
    // included: for “B” in “A\nB\n”, “\nB\n” is found at offset 2 of “\nA\nB\n”, while “BC” would
    // not match. A last line without its line break does not count.
    std::string wanted = "\n";
    wanted.append(line).append("\n");
    return ("\n" + text).find(wanted) != std::string::npos;
}

Error failure(ErrorCode code, std::string description) {
    return Error::withCode(code, std::move(description));
}

// A bus message as part of a sentence of ours: without its own full stop.
std::string clause(std::string message) {
    // “Access denied. ” becomes “Access denied”, so that the sentence around it can go on. A
    // message of nothing but stops and spaces becomes empty.
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// What the user can do about a service manager that said no.
Error serviceManagerFailure(const std::string& what, const UserServiceManager::Failure& cause) {
    // `what` is a verb that fits between “could not” and “the camera extension’s service”, such as
    // “enable” or “report on”.
    return failure(ErrorCode::unknown, "systemd could not " + what + " the camera extension’s " +
                                           "service: " + clause(cause.message) + " (" + cause.name +
                                           ").");
}

std::string journalHint(const std::string& unit) {
    return " See “journalctl --user -u " + unit + "” for more.";
}

// Anything at path, a link to nowhere included.
bool isPresent(const std::filesystem::path& path) {
    std::error_code error;
    // Only a definite “not found” counts as absent. When the path cannot be examined for another
    // reason, the type is something else and the path counts as present, so a deactivation goes on
    // and meets the real error.
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

bool isRunning(const UserServiceManager::UnitStatus& status) {
    // States in between, such as “activating” or “deactivating”, count as running, because
    // processes of the unit may still exist then. A failed unit needs no stop job.
    return status.loaded && status.activeState != "inactive" && status.activeState != "failed";
}

}  // namespace

// The object has to be owned by a shared_ptr: the callbacks hold weak_from_this(), which would be
// empty otherwise, and they would then do nothing.
std::shared_ptr<SystemdManager> SystemdManager::make(
    Configuration configuration, std::shared_ptr<dispatch::Dispatcher> dispatcher,
    UserServiceManager::Connect connect) {
    return std::make_shared<SystemdManager>(Token{}, std::move(configuration),
                                            std::move(dispatcher), std::move(connect));
}

// The queue is made from the member dispatcher_, as the parameter has been moved from by then.
// This relies on dispatcher_ being declared before work_ in the class.
SystemdManager::SystemdManager(Token, Configuration configuration,
                               std::shared_ptr<dispatch::Dispatcher> dispatcher,
                               UserServiceManager::Connect connect)
    : configuration_(std::move(configuration)),
      dispatcher_(std::move(dispatcher)),
      work_(dispatcher_->makeQueue("local.holvane.sysext.systemd",
                                   dispatch::QualityOfService::utility)),
      connect_(std::move(connect)) {}

std::optional<std::filesystem::path> SystemdManager::defaultDataHome() {
    // An unset, empty or relative value falls through to HOME: with XDG_DATA_HOME=data and
    // HOME=/home/a the result is /home/a/.local/share.
    if (const char* data = std::getenv("XDG_DATA_HOME");
        data && std::filesystem::path(data).is_absolute()) {
        return std::filesystem::path(data);
    }
    if (const char* home = std::getenv("HOME"); home && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

std::filesystem::path SystemdManager::extensionFolder(const std::filesystem::path& dataHome,
                                                      const std::string& identifier) {
    // The identifier becomes a path component, and an absolute one would replace everything before
    // it. begin() therefore asks UnitFile::nameFor about the identifier before it comes here.
    return dataHome / "holvane" / "system-extensions" / identifier;
}

std::filesystem::path SystemdManager::unitFolder(const std::filesystem::path& dataHome) {
    return dataHome / "systemd" / "user";
}

void SystemdManager::submitRequest(std::shared_ptr<Request> request) {
    // The deque and the run are touched on the work queue alone, which is why even adding a
    // request is posted. The weak pointer keeps a queued request from prolonging the manager's
    // life.
    work_->async([weak = weak_from_this(), request = std::move(request)] {
        if (auto self = weak.lock()) {
            self->waiting_.push_back(request);
            self->next();
        }
    });
}

void SystemdManager::next() {
    assert(work_->isCurrent());
    // An open run blocks the next request even while it merely waits for a job or an answer. end()
    // calls here again, so returning early loses nothing.
    if (run_ || waiting_.empty()) {
        return;
    }
    run_ = Run{};
    run_->request = std::move(waiting_.front());
    // Numbers start at 1 and are not reused, so a timer set by run 3 that fires during run 4 can
    // tell that its run is over.
    run_->number = ++runs_;
    waiting_.pop_front();
    begin();
}

void SystemdManager::begin() {
    const std::string& identifier = run_->request->identifier();
    auto unit = UnitFile::nameFor(identifier);
    if (!unit) {
        fail(failure(ErrorCode::validationFailed,
                     "The extension’s bundle identifier cannot name a systemd unit: only "
                     "letters, digits, “.” and “-” can, and not first."));
        return;
    }
    // A relative folder would depend on the working directory, which systemd does not share with
    // this process.
    if (!configuration_.dataHome.is_absolute()) {
        fail(failure(ErrorCode::unknown,
                     "There is no data folder to install the camera extension in: set HOME or "
                     "XDG_DATA_HOME to an absolute path."));
        return;
    }
    run_->unit = *unit;
    run_->unitPath = unitFolder(configuration_.dataHome) / *unit;
    run_->folder = ExtensionFolder(extensionFolder(configuration_.dataHome, identifier));

    // The handler is called on the connection's thread, so it captures the queue itself and only
    // posts. That also settles a race: a job may end before startUnit or stopUnit has returned its
    // name, but the posted notice is handled after the current step, when waitForJob has stored
    // the name.
    auto services = connect_([weak = weak_from_this(), work = work_](auto removed) {
        work->async([weak, removed = std::move(removed)] {
            if (auto self = weak.lock()) {
                self->jobRemoved(removed);
            }
        });
    });
    if (!services) {
        fail(failure(ErrorCode::unknown,
                     "The camera extension runs as a systemd user service, but no systemd user "
                     "manager answers on the session bus (" +
                         clause(services.error().message) +
                         "). Log in to a desktop session that runs “systemd --user”, or open "
                         "Holvane Camera with --simulate to try it without one."));
        return;
    }
    run_->services = std::move(*services);
    // Comes before any job is queued; otherwise a quick job could end unannounced and the run
    // would wait until its timeout.
    if (auto subscribed = run_->services->subscribe(); !subscribed) {
        fail(serviceManagerFailure("watch", subscribed.error()));
        return;
    }
    switch (run_->request->kind()) {
        case Request::Kind::properties:
            report();
            return;
        case Request::Kind::activation:
            activate();
            return;
        case Request::Kind::deactivation:
            deactivate();
            return;
    }
}

// The fallbacks let this accept an incomplete copy, but a unit without a program is of no use:
// installedProperties() checks for the program first. install() adds the user namespace setting
// itself, since the comparison here needs only the ExecStart line.
UnitFile SystemdManager::unitFileFor(const ExtensionCopy& copy) const {
    return UnitFile{"Holvane Camera extension " + run_->request->identifier() + " " +
                        copy.bundleVersion.value_or(""),
                    copy.program.value_or(std::filesystem::path{}),
                    configuration_.extensionArguments, run_->request->identifier()};
}

std::expected<std::vector<ExtensionProperties>, Error> SystemdManager::installedProperties() {
    std::vector<ExtensionProperties> properties;
    const std::vector<ExtensionCopy> copies = run_->folder.copies();
    // The unit tells which copy runs; a unit edited by hand may run none of them.
    auto unitText = foundation::readFileContents(run_->unitPath, largestUnitFile);
    std::string fileState;
    UserServiceManager::UnitStatus status;
    // Without a readable unit file the service manager is not asked; the state stays empty and no
    // copy is reported as enabled.
    if (unitText) {
        auto state = run_->services->unitFileState(run_->unit);
        if (!state) {
            return std::unexpected(serviceManagerFailure("report on", state.error()));
        }
        fileState = *state;
        auto found = run_->services->unitStatus(run_->unit);
        if (!found) {
            return std::unexpected(serviceManagerFailure("report on", found.error()));
        }
        status = *found;
    }
    for (const ExtensionCopy& copy : copies) {
        // The copy is recognized by the ExecStart line that would be written for it. With copies
        // 41 and 42 and a unit that starts 42, only 42 can be reported as enabled, and only if the
        // unit file is “enabled” and the unit “active”.
        const bool runsThisCopy =
            unitText && copy.program && hasLine(*unitText, unitFileFor(copy).execStart());
        properties.push_back(ExtensionProperties{
            run_->request->identifier(), copy.bundleVersion.value_or(""),
            runsThisCopy && fileState == "enabled" && status.activeState == "active",
            runsThisCopy && status.jobType == "stop", false});
    }
    return properties;
}

void SystemdManager::report() {
    auto properties = installedProperties();
    if (!properties) {
        fail(std::move(properties.error()));
        return;
    }
    found(std::move(*properties));
}

void SystemdManager::activate() {
    const std::string& identifier = run_->request->identifier();
    // The checks from here to the comparison of versions change nothing on disk and stop nothing,
    // so a request that fails them leaves an installed extension running.
    run_->packaged = ExtensionCopy::read(configuration_.applicationBundle / "Contents" / "Library" /
                                         "SystemExtensions" / (identifier + ".systemextension"));
    std::error_code error;
    // With the error_code overload, a file that cannot be examined counts as missing instead of
    // throwing.
    if (!run_->packaged.program ||
        !std::filesystem::is_regular_file(*run_->packaged.program, error)) {
        fail(failure(ErrorCode::extensionNotFound,
                     "The extension is missing from the application. Install Holvane Camera "
                     "again."));
        return;
    }
    // The version is about to become a folder name, so it has to pass as one before any path is
    // built from it.
    if (!run_->packaged.bundleVersion ||
        !ExtensionCopy::isSafeName(*run_->packaged.bundleVersion)) {
        fail(failure(ErrorCode::validationFailed,
                     "The extension in the application has no build version that can name a "
                     "folder (CFBundleVersion). Install Holvane Camera again."));
        return;
    }
    // Where the program will be once copied: for version 42 and a program at Contents/bin/cam
    // inside the packaged extension, this is 42/Contents/bin/cam under the extension's folder. The
    // path is tested before the copy is made, as a unit could not name it otherwise.
    const std::filesystem::path program =
        run_->folder.path() / *run_->packaged.bundleVersion /
        std::filesystem::relative(*run_->packaged.program, run_->packaged.folder);
    if (!UnitFile::canRunFrom(program)) {
        fail(failure(ErrorCode::validationFailed,
                     "systemd cannot run a program from " + run_->folder.path().string() +
                         ": the path holds quotes, backslashes or control characters. Set "
                         "XDG_DATA_HOME to a folder without them, for this application and for "
                         "“systemd --user”."));
        return;
    }
    auto installed = installedProperties();
    if (!installed) {
        fail(std::move(installed.error()));
        return;
    }
    // Installing the same version again needs no consent; a copy with another version does. With
    // 41 and 42 installed and 42 packaged, the delegate is asked about 41. A copy without a
    // version is listed with an empty one and so counts as different.
    auto other = std::ranges::find_if(*installed, [&](const ExtensionProperties& copy) {
        return copy.bundleVersion != *run_->packaged.bundleVersion;
    });
    if (other == installed->end()) {
        stopThen([this] { install(); });
        return;
    }
    const ExtensionProperties replacement{identifier, *run_->packaged.bundleVersion, false, false,
                                          false};
    // The delegate is asked on the request's queue while the run stays open, so later requests
    // wait for the answer. The run number travels along to match the answer to its run.
    auto request = run_->request;
    request->queue()->async([weak = weak_from_this(), work = work_, request, run = run_->number,
                             existing = *other, replacement] {
        // Without a delegate nobody can consent, so the request is canceled.
        ReplacementAction action = ReplacementAction::cancel;
        if (auto delegate = request->delegate()) {
            action = delegate->actionForReplacingExtension(request, existing, replacement);
        }
        work->async([weak, run, action] {
            if (auto self = weak.lock()) {
                self->replacementAnswered(run, action);
            }
        });
    });
}

void SystemdManager::replacementAnswered(uint64_t run, ReplacementAction action) {
    if (!run_ || run_->number != run) {
        return;
    }
    if (action != ReplacementAction::replace) {
        fail(failure(ErrorCode::requestCanceled, "The request was canceled."));
        return;
    }
    stopThen([this] { install(); });
}

// `then` may run before this returns, or later from jobRemoved(), and it may end the run. Callers
// therefore do nothing after calling this.
void SystemdManager::stopThen(std::function<void()> then) {
    auto status = run_->services->unitStatus(run_->unit);
    if (!status) {
        fail(serviceManagerFailure("check", status.error()));
        return;
    }
    if (isRunning(*status)) {
        waitForJob(run_->services->stopUnit(run_->unit), "stop", std::move(then));
        return;
    }
    then();
}

void SystemdManager::install() {
    auto installed = run_->folder.install(run_->packaged);
    if (!installed) {
        fail(failure(ErrorCode::unknown,
                     "The camera extension could not be copied to " + run_->folder.path().string() +
                         ": " + installed.error() + ". Make sure that folder can be written."));
        return;
    }
    // The unit is built from the copy that install returned, not from the packaged one, so the
    // service does not depend on the application bundle staying in place.
    run_->installed = std::move(*installed);
    UnitFile unit = unitFileFor(run_->installed);
    unit.userNamespaces = UserNamespaces::available();
    if (auto written = unit.writeTo(run_->unitPath); !written) {
        fail(failure(ErrorCode::unknown, "The service file " + run_->unitPath.string() +
                                             " could not be written: " + written.error() +
                                             ". Make sure that folder can be written."));
        return;
    }
    // systemd works from the unit definitions it has loaded, so without a reload it could start
    // the previous version's program or not know the unit at all.
    if (auto reloaded = run_->services->reload(); !reloaded) {
        fail(serviceManagerFailure("load", reloaded.error()));
        return;
    }
    if (auto enabled = run_->services->enableUnitFiles({run_->unit}); !enabled) {
        fail(serviceManagerFailure("enable", enabled.error()));
        return;
    }
    // The lambda may hold a plain `this`: it is stored in the run, which the manager owns, and is
    // called from jobRemoved(). The timer inside may outlive both and so takes a weak pointer and
    // the run number.
    waitForJob(run_->services->startUnit(run_->unit), "start", [this] {
        // A program that exits at once still starts: it counts once it has stayed up.
        work_->asyncAfter(dispatcher_->now() + configuration_.settleTime,
                          [weak = weak_from_this(), run = run_->number] {
                              auto self = weak.lock();
                              if (self && self->run_ && self->run_->number == run) {
                                  self->checkStarted();
                              }
                          });
    });
}

void SystemdManager::checkStarted() {
    auto status = run_->services->unitStatus(run_->unit);
    if (!status) {
        fail(serviceManagerFailure("check", status.error()));
        return;
    }
    // Anything but “active” is a failure here, “activating” included, as when systemd is already
    // restarting a program that exited.
    if (status->activeState == "active") {
        // Older copies go only now, once the new one has stayed up; a failed activation leaves
        // them on disk.
        run_->folder.removeCopiesExcept(run_->installed.folder);
        finish(RequestResult::completed);
        return;
    }
    std::string description = "The camera extension stopped right after it started";
    // With result “exit-code”, status 1 and a last log line “no device”, the text becomes “The
    // camera extension stopped right after it started (exit-code, status 1): no device.” and the
    // journal hint follows. A result of “success” is left out, as it explains nothing.
    if (!status->serviceResult.empty() && status->serviceResult != "success") {
        description += " (" + status->serviceResult;
        if (status->exitStatus && *status->exitStatus != 0) {
            description += ", status " + std::to_string(*status->exitStatus);
        }
        description += ")";
    }
    if (auto line = run_->services->lastLogLine(run_->unit)) {
        description += ": " + *line;
    }
    fail(failure(ErrorCode::unknown, description + "." + journalHint(run_->unit)));
}

void SystemdManager::deactivate() {
    // Either remnant is enough to go on, so a deactivation that failed halfway can be finished by
    // another one.
    if (!isPresent(run_->unitPath) && !isPresent(run_->folder.path())) {
        fail(failure(ErrorCode::extensionNotFound, "The extension is not installed."));
        return;
    }
    stopThen([this] { removeService(); });
}

void SystemdManager::removeService() {
    // Disabling comes while the unit file is still there, and the reload after it is gone, so that
    // systemd drops the definition. The copies go last: an error on the way leaves the program in
    // place for a unit that may still name it.
    if (isPresent(run_->unitPath)) {
        std::error_code error;
        if (auto disabled = run_->services->disableUnitFiles({run_->unit}); !disabled) {
            fail(serviceManagerFailure("disable", disabled.error()));
            return;
        }
        // A file that has vanished in the meantime is no error: remove then returns false and
        // leaves `error` clear.
        std::filesystem::remove(run_->unitPath, error);
        if (error) {
            fail(failure(ErrorCode::unknown, "The service file " + run_->unitPath.string() +
                                                 " could not be removed: " + error.message() +
                                                 "."));
            return;
        }
        if (auto reloaded = run_->services->reload(); !reloaded) {
            fail(serviceManagerFailure("unload", reloaded.error()));
            return;
        }
    }
    if (auto removed = run_->folder.remove(); !removed) {
        fail(failure(ErrorCode::unknown, "The camera extension in " + run_->folder.path().string() +
                                             " could not be removed: " + removed.error() + "."));
        return;
    }
    finish(RequestResult::completed);
}

void SystemdManager::waitForJob(const UserServiceManager::Result<std::string>& job,
                                const char* what, std::function<void()> then) {
    if (!job) {
        fail(serviceManagerFailure(what, job.error()));
        return;
    }
    // From here jobRemoved() or the timer below carries the run on, whichever comes first.
    run_->job = *job;
    run_->afterJob = std::move(then);
    work_->asyncAfter(
        dispatcher_->now() + configuration_.jobTimeout,
        [weak = weak_from_this(), run = run_->number, job = *job, what = std::string(what)] {
            // The job is compared as well as the run, since one activation may wait for two jobs.
            // If the stop job ends after 3 seconds, its timer still fires at the default two
            // minutes, but by then the stored job is empty or that of the start, and nothing
            // happens.
            auto self = weak.lock();
            if (self && self->run_ && self->run_->number == run && self->run_->job == job) {
                self->fail(
                    failure(ErrorCode::unknown, "systemd did not finish the job to " + what +
                                                    " the camera extension’s service in time." +
                                                    journalHint(self->run_->unit)));
            }
        });
}

void SystemdManager::jobRemoved(const UserServiceManager::JobRemoved& removed) {
    // Jobs of other units may be announced too, as may jobs of a run that is over; only the one
    // waited for counts.
    if (!run_ || run_->job.empty() || run_->job != removed.job) {
        return;
    }
    // Cleared before going on, because the continuation may wait for a job of its own and store it
    // in the same fields. Moving the function out also keeps it alive while it runs: it may end
    // the run, which would destroy the stored one.
    run_->job.clear();
    auto then = std::exchange(run_->afterJob, nullptr);
    // Any other result, such as “failed” or “canceled”, ends the request, for stop jobs as for
    // start jobs.
    if (removed.result != "done") {
        fail(failure(ErrorCode::unknown,
                     "systemd could not start or stop the camera extension’s "
                     "service: its job ended as “" +
                         removed.result + "”." + journalHint(run_->unit)));
        return;
    }
    then();
}

void SystemdManager::found(std::vector<ExtensionProperties> properties) {
    // The request is copied out because end() discards the run, perhaps before the callback gets
    // its turn. The delegate is looked up only when the callback runs, and may be gone by then.
    auto request = run_->request;
    request->queue()->async([request, properties = std::move(properties)] {
        if (auto delegate = request->delegate()) {
            delegate->foundProperties(request, properties);
        }
    });
    end();
}

void SystemdManager::finish(RequestResult result) {
    auto request = run_->request;
    request->queue()->async([request, result] {
        if (auto delegate = request->delegate()) {
            delegate->didFinishWithResult(request, result);
        }
    });
    end();
}

// Needs an open run and leaves none behind, so each caller returns right after it.
void SystemdManager::fail(Error error) {
    auto request = run_->request;
    request->queue()->async([request, error = std::move(error)] {
        if (auto delegate = request->delegate()) {
            delegate->didFailWithError(request, error);
        }
    });
    end();
}

void SystemdManager::end() {
    // Releases the run's service manager connection along with the job and its continuation.
    // Timers and answers still on their way then find no run or one with another number.
    run_.reset();
    // Later, not within the callbacks of the run that just ended.
    work_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->next();
        }
    });
}

}  // namespace sysext
