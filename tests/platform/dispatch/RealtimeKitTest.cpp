// How a thread asks RealtimeKit for realtime scheduling. RealtimeKit itself cannot run here (it
// needs its own system service and a privileged account), so a python-dbusmock stand-in with its
// interface answers on a private bus that the test names as the system bus; what the thread asks
// is read from the stand-in's log of calls.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/linux/ThreadPriority.h"

extern char** environ;

namespace dispatch {
namespace {

using namespace std::chrono_literals;

// RealtimeKit's interface as far as a client uses it; `grant` false makes every request fail as
// RealtimeKit fails a refused one.
constexpr const char* stubTemplate = R"(import dbus

BUS_NAME = 'org.freedesktop.RealtimeKit1'
MAIN_OBJ = '/org/freedesktop/RealtimeKit1'
MAIN_IFACE = 'org.freedesktop.RealtimeKit1'
SYSTEM_BUS = True


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {
        'MaxRealtimePriority': dbus.Int32(20),
        'MinNiceLevel': dbus.Int32(-15),
        'RTTimeUSecMax': dbus.Int64(200000),
    })
    refuse = 'raise dbus.exceptions.DBusException("refused", ' \
             'name="org.freedesktop.DBus.Error.AccessDenied")'
    mock.AddMethod(MAIN_IFACE, 'MakeThreadRealtimeWithPID', 'ttu', '',
                   '' if parameters.get('grant', True) else refuse)
)";

pid_t spawn(const std::vector<std::string>& arguments, int output) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// A private bus named as the system bus, with the RealtimeKit stand-in on it, for the life of
// the object.
class RealtimeKitStub {
  public:
    explicit RealtimeKitStub(bool grant) {
        directory_ = std::filesystem::temp_directory_path() /
                     ("holvane-rtkit-" + std::to_string(getpid()) + "-" + std::to_string(grant));
        std::filesystem::create_directories(directory_);
        std::ofstream(directory_ / "rtkit_stub.py") << stubTemplate;
        log_ = directory_ / "calls.log";

        int pipe[2];
        if (::pipe(pipe) != 0) {
            return;
        }
        bus_ = spawn(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"},
            pipe[1]);
        close(pipe[1]);
        std::string address;
        char c = 0;
        while (read(pipe[0], &c, 1) == 1 && c != '\n') {
            address += c;
        }
        close(pipe[0]);
        if (bus_ < 0 || address.empty()) {
            return;
        }
        const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        previousAddress_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        stub_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t",
                       (directory_ / "rtkit_stub.py").string(), "-l", log_.string(), "-p",
                       grant ? R"({"grant": true})" : R"({"grant": false})"},
                      -1);
        ready_ = stub_ > 0 && waitForName(address);
    }

    ~RealtimeKitStub() {
        end(stub_);
        end(bus_);
        if (previousAddress_) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
        } else {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    RealtimeKitStub(const RealtimeKitStub&) = delete;
    RealtimeKitStub& operator=(const RealtimeKitStub&) = delete;

    bool ready() const { return ready_; }

    // The requests in the stand-in's log, each its method's name and arguments (the log notes
    // a refusal on a line of its own, which is left out).
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("MakeThread");
            if (at != std::string::npos && line.find(" raised: ") == std::string::npos) {
                lines.push_back(line.substr(at));
            }
        }
        return lines;
    }

  private:
    // Until the stand-in owns its name, within a generous bound.
    static bool waitForName(const std::string& address) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                auto connection = sdbus::createSessionBusConnectionWithAddress(address);
                auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus",
                                              "/org/freedesktop/DBus");
                bool owned = false;
                bus->callMethod("NameHasOwner")
                    .onInterface("org.freedesktop.DBus")
                    .withArguments(std::string("org.freedesktop.RealtimeKit1"))
                    .storeResultsTo(owned);
                if (owned) {
                    return true;
                }
            } catch (const sdbus::Error&) {
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::filesystem::path directory_;
    std::filesystem::path log_;
    pid_t bus_ = -1;
    pid_t stub_ = -1;
    bool ready_ = false;
    std::optional<std::string> previousAddress_;
};

struct Asked {
    std::optional<RaisedPriority> raised;
    pid_t thread = 0;
    int nice = 0;
};

// The request for the thread at the priority asked for: below the service's maximum of 20.
std::string requestFor(pid_t thread) {
    std::ostringstream request;
    request << "MakeThreadRealtimeWithPID " << getpid() << " " << thread << " 10";
    return request.str();
}

// Raises a thread of its own, so that the test's thread keeps its scheduling.
Asked askOnANewThread() {
    Asked asked;
    std::thread([&] {
        asked.thread = static_cast<pid_t>(syscall(SYS_gettid));
        // Not the kernel's FIFO scheduling first, which an account like root's would get.
        asked.raised = raiseCallingThreadPriority({.fifo = false});
        asked.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(asked.thread));
    }).join();
    return asked;
}

TEST(RealtimeKitTest, AThreadAsksForRealtimeWithinTheServicesBoundsAndTakesIt) {
    RealtimeKitStub rtkit(true);
    ASSERT_TRUE(rtkit.ready()) << "the RealtimeKit stand-in did not start";
    const auto asked = askOnANewThread();

    EXPECT_EQ(asked.raised, RaisedPriority::realtimeKit);
    EXPECT_EQ(rtkit.calls(), std::vector<std::string>{requestFor(asked.thread)});
    // RealtimeKit refuses a process whose realtime threads could run unbounded.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    EXPECT_LE(limit.rlim_max, 200000u);
    EXPECT_LE(limit.rlim_cur, limit.rlim_max);
}

TEST(RealtimeKitTest, ARefusalFallsBackToTheKernelsNiceValue) {
    RealtimeKitStub rtkit(false);
    ASSERT_TRUE(rtkit.ready()) << "the RealtimeKit stand-in did not start";
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    const auto asked = askOnANewThread();

    EXPECT_EQ(rtkit.calls(), std::vector<std::string>{requestFor(asked.thread)});
    // Whether the kernel lets the nice value go down depends on the account; either way the
    // answer says what happened.
    if (asked.raised) {
        EXPECT_EQ(*asked.raised, RaisedPriority::niceValue);
        EXPECT_LT(asked.nice, before);
    } else {
        EXPECT_EQ(asked.nice, before);
    }
}

}  // namespace
}  // namespace dispatch
