/*
 * Drives the systemd user manager over the session bus. connect opens the bus, checks that the
 * manager is there and builds the object, whose own thread then delivers JobRemoved signals to the
 * handler. The other bus methods send their calls through guarded, so a bus error comes back as a
 * Failure instead of an exception. Starting or stopping a unit only queues a job; the path
 * returned is what ties it to the later JobRemoved. lastLogLine does not use the bus: it reads the
 * journal directly.
 */
#include "platform/sysext/linux/SdbusUserServiceManager.h"

#include <systemd/sd-journal.h>

#include <sdbus-c++/sdbus-c++.h>
#include <utility>

namespace sysext {

namespace {

constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* unitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* serviceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* jobInterface = "org.freedesktop.systemd1.Job";
// unitStatus compares error names with this to tell a unit that is not loaded from a call that
// failed.
constexpr const char* noSuchUnit = "org.freedesktop.systemd1.NoSuchUnit";
// A log line longer than this is cut: it ends up in one sentence of the setup window.
constexpr std::size_t longestLogLine = 200;

UserServiceManager::Failure failureOf(const sdbus::Error& error) {
    return {error.getName(), error.getMessage()};
}

// Runs one exchange with the bus, turning whatever the bus library throws into a Failure.
template <typename Call>
auto guarded(Call call) -> UserServiceManager::Result<decltype(call())> {
    // sdbus::Error is itself a std::exception, so it is caught first; otherwise the bus's error
    // name would be lost and unitStatus could not recognise noSuchUnit.
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return {};
        } else {
            return call();
        }
    } catch (const sdbus::Error& error) {
        return std::unexpected(failureOf(error));
    } catch (const std::exception& error) {
        return std::unexpected(UserServiceManager::Failure{"local.holvane.Error", error.what()});
    }
}

// Journal text may hold anything; the sentence it goes into holds printable text only.
std::string printable(std::string_view text) {
    std::string line;
    for (char c : text.substr(0, longestLogLine)) {
        // The cast keeps bytes above 0x7f from counting as negative, and so as control characters,
        // where char is signed; UTF-8 letters therefore stay. A tab or newline becomes a space, so
        // the result is one line.
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    return line;
}

}  // namespace

UserServiceManager::Result<std::unique_ptr<UserServiceManager>> SdbusUserServiceManager::connect(
    JobRemovedHandler onJobRemoved) {
    auto connection = guarded([] { return sdbus::createSessionBusConnection(); });
    if (!connection) {
        return std::unexpected(connection.error());
    }
    // Asks the bus daemon, which can answer whether or not the manager is running, so an absent
    // manager is reported here and not by the first call.
    auto owned = guarded([&] {
        auto bus =
            sdbus::createProxy(**connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bool hasOwner = false;
        bus->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(std::string(serviceName))
            .storeResultsTo(hasOwner);
        return hasOwner;
    });
    if (!owned) {
        return std::unexpected(owned.error());
    }
    if (!*owned) {
        // The same name the bus daemon gives for a call to a service nobody owns, so both cases
        // look alike to the caller.
        return std::unexpected(
            Failure{"org.freedesktop.DBus.Error.ServiceUnknown",
                    "Nothing on the session bus owns " + std::string(serviceName) + "."});
    }
    // The constructor registers with the bus and starts a thread, either of which may throw;
    // guarded makes that a Failure too.
    auto manager = guarded([&] {
        return std::make_unique<SdbusUserServiceManager>(Token{}, std::move(*connection),
                                                         std::move(onJobRemoved));
    });
    if (!manager) {
        return std::unexpected(manager.error());
    }
    return std::unique_ptr<UserServiceManager>(std::move(*manager));
}

SdbusUserServiceManager::SdbusUserServiceManager(Token,
                                                 std::unique_ptr<sdbus::IConnection> connection,
                                                 JobRemovedHandler onJobRemoved)
    : connection_(std::move(connection)) {
    manager_ = sdbus::createProxy(*connection_, serviceName, managerPath);
    // Registered before the loop thread starts, so no signal is dispatched without a handler. The
    // handler runs on that loop thread, not on the caller's, and holds up later signals while it
    // works. The job's number is dropped, since its path identifies it.
    manager_->uponSignal("JobRemoved")
        .onInterface(managerInterface)
        .call([handler = std::move(onJobRemoved)](uint32_t, const sdbus::ObjectPath& job,
                                                  const std::string& unit,
                                                  const std::string& result) {
            handler(JobRemoved{job, unit, result});
        });
    manager_->finishRegistration();
    // The library's own loop thread ends by throwing when the bus goes away (the session ends,
    // the bus daemon dies), which would end the whole process. This one ends quietly instead;
    // the calls that follow fail and say so.
    loop_ = std::thread([connection = connection_.get()] {
        try {
            connection->enterEventLoop();
        } catch (const sdbus::Error&) {
        }
    });
}

// Must not run on the loop thread, for instance from inside the handler, because a thread cannot
// join itself.
SdbusUserServiceManager::~SdbusUserServiceManager() {
    // The loop thread ends first, so that no handler runs while the proxy goes away.
    try {
        connection_->leaveEventLoop();
    } catch (const sdbus::Error&) {
    }
    // Waits for a handler that is still running. The proxy is then released while the connection
    // it uses still exists.
    loop_.join();
    manager_.reset();
}

// systemd sends most of its signals only while some client is subscribed, so this has to succeed
// before a caller waits for JobRemoved.
UserServiceManager::Result<void> SdbusUserServiceManager::subscribe() {
    return guarded([&] { manager_->callMethod("Subscribe").onInterface(managerInterface); });
}

// Makes systemd read its unit files again; without it, a changed file is not seen for a unit
// already loaded.
UserServiceManager::Result<void> SdbusUserServiceManager::reload() {
    return guarded([&] { manager_->callMethod("Reload").onInterface(managerInterface); });
}

UserServiceManager::Result<void> SdbusUserServiceManager::enableUnitFiles(
    const std::vector<std::string>& units) {
    return guarded([&] {
        bool carriesInstallInfo = false;
        std::vector<sdbus::Struct<std::string, std::string, std::string>> changes;
        // Not runtime, so the links outlast a restart; force replaces links that point elsewhere.
        // The reply's values are read but not passed on.
        manager_->callMethod("EnableUnitFiles")
            .onInterface(managerInterface)
            .withArguments(units, /*runtime=*/false, /*force=*/true)
            .storeResultsTo(carriesInstallInfo, changes);
    });
}

UserServiceManager::Result<void> SdbusUserServiceManager::disableUnitFiles(
    const std::vector<std::string>& units) {
    return guarded([&] {
        std::vector<sdbus::Struct<std::string, std::string, std::string>> changes;
        manager_->callMethod("DisableUnitFiles")
            .onInterface(managerInterface)
            .withArguments(units, /*runtime=*/false)
            .storeResultsTo(changes);
    });
}

UserServiceManager::Result<std::string> SdbusUserServiceManager::startUnit(
    const std::string& unit) {
    return queueJob("StartUnit", unit);
}

UserServiceManager::Result<std::string> SdbusUserServiceManager::stopUnit(const std::string& unit) {
    return queueJob("StopUnit", unit);
}

// Success means only that the job was queued; how it ended comes with JobRemoved. As that arrives
// on the loop thread, the handler may see the job before the caller has received its path.
UserServiceManager::Result<std::string> SdbusUserServiceManager::queueJob(const char* method,
                                                                          const std::string& unit) {
    return guarded([&] {
        sdbus::ObjectPath job;
        // "replace": the request wins over a job of the opposite kind still waiting.
        manager_->callMethod(method)
            .onInterface(managerInterface)
            .withArguments(unit, std::string("replace"))
            .storeResultsTo(job);
        return std::string(job);
    });
}

UserServiceManager::Result<std::string> SdbusUserServiceManager::unitFileState(
    const std::string& unit) {
    return guarded([&] {
        std::string state;
        manager_->callMethod("GetUnitFileState")
            .onInterface(managerInterface)
            .withArguments(unit)
            .storeResultsTo(state);
        // systemd's own word, such as "enabled" or "disabled", passed on unchanged.
        return state;
    });
}

UserServiceManager::Result<UserServiceManager::UnitStatus> SdbusUserServiceManager::unitStatus(
    const std::string& unit) {
    sdbus::ObjectPath path;
    auto found = guarded([&] {
        manager_->callMethod("GetUnit")
            .onInterface(managerInterface)
            .withArguments(unit)
            .storeResultsTo(path);
    });
    if (!found) {
        // A unit that is not loaded is an answer, not an error: the caller gets an untouched
        // UnitStatus. Any other error is passed on.
        if (found.error().name == noSuchUnit) {
            return UnitStatus{};
        }
        return std::unexpected(found.error());
    }
    // Each property is a separate call, so the values are read one after another and are not a
    // single snapshot.
    return guarded([&] {
        auto proxy = sdbus::createProxy(*connection_, serviceName, path);
        UnitStatus status;
        status.loaded = true;
        status.activeState =
            proxy->getProperty("ActiveState").onInterface(unitInterface).get<std::string>();
        auto job = proxy->getProperty("Job")
                       .onInterface(unitInterface)
                       .get<sdbus::Struct<uint32_t, sdbus::ObjectPath>>();
        // The property is a pair of job number and path; number 0 means that no job is waiting,
        // and then the path names no job to ask.
        if (job.get<0>() != 0) {
            auto jobProxy = sdbus::createProxy(*connection_, serviceName, job.get<1>());
            status.jobType =
                jobProxy->getProperty("JobType").onInterface(jobInterface).get<std::string>();
        }
        // A service's result is worth a sentence, but its absence is not a failure.
        try {
            // Units of other types lack the service interface. If only the second read fails, the
            // result already stored stays.
            status.serviceResult =
                proxy->getProperty("Result").onInterface(serviceInterface).get<std::string>();
            status.exitStatus =
                proxy->getProperty("ExecMainStatus").onInterface(serviceInterface).get<int32_t>();
        } catch (const sdbus::Error&) {
        }
        return status;
    });
}

std::optional<std::string> SdbusUserServiceManager::lastLogLine(const std::string& unit) {
    sd_journal* journal = nullptr;
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_CURRENT_USER) < 0) {
        return std::nullopt;
    }
    // Closes the journal on every way out from here.
    std::unique_ptr<sd_journal, decltype(&sd_journal_close)> closer(journal, &sd_journal_close);
    const std::string match = "_SYSTEMD_USER_UNIT=" + unit;
    const void* data = nullptr;
    size_t length = 0;
    // The match comes first so that the search sees this unit's entries only. Seeking the tail
    // stops after the last entry and the step back lands on it; that step returns 0 when there is
    // none, hence the "<=".
    if (sd_journal_add_match(journal, match.data(), match.size()) < 0 ||
        sd_journal_seek_tail(journal) < 0 || sd_journal_previous(journal) <= 0 ||
        sd_journal_get_data(journal, "MESSAGE", &data, &length) < 0) {
        return std::nullopt;
    }
    // Points into memory the journal owns, so the text must be copied before the journal closes;
    // printable returns a string of its own.
    std::string_view field(static_cast<const char*>(data), length);
    // The field arrives with its name: "MESSAGE=ready" loses 8 bytes and leaves "ready". The min
    // keeps a shorter field from being cut past its end.
    field.remove_prefix(std::min(field.size(), std::string_view("MESSAGE=").size()));
    return printable(field);
}

}  // namespace sysext
