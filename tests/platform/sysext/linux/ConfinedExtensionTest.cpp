// The product's own unit in a private systemd user manager (scripts/with-user-systemd.sh, whose
// home folder is a throwaway one): enabled through the setup application's service manager, the
// extension runs confined as the unit says, and still publishes its node, answers on the bus,
// captures the fake BRIO through V4L2, keeps its mode across a restart and logs to the journal.
// Skipped anywhere else, so that a desktop's own camera setup is never touched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/av/fake/FakeSysfs.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/foundation/FileContents.h"
#include "platform/sysext/linux/SdbusUserServiceManager.h"
#include "platform/sysext/linux/SystemdManager.h"
#include "tests/platform/sysext/linux/SystemdFixture.h"
#include "tests/runtime/support/CameraBusClient.h"
#include "tests/runtime/support/FrameChecks.h"
#include "tests/runtime/support/FrameConsumer.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/systemd/ChildProcess.h"
#include "tests/support/systemd/MountTable.h"

namespace {

using namespace std::chrono_literals;
using Kind = sysext::Request::Kind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr const char* identifier = "local.holvane.mac.camera.extension";
constexpr const char* unit = "local.holvane.mac.camera.extension.service";
constexpr const char* hdMode = "1:0:1280:720:60000";

// A program's output and errors, empty when it could not run.
std::string outputOf(const std::vector<std::string>& command, const std::filesystem::path& log) {
    return runTool(command, log).output;
}

// `systemctl --user show` of the unit: every property, one value each (a property listed more
// than once keeps its values, one a line).
std::map<std::string, std::string> shownProperties(const std::filesystem::path& log) {
    std::map<std::string, std::string> properties;
    std::istringstream lines(outputOf({"/usr/bin/systemctl", "--user", "show", unit}, log));
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string& value = properties[line.substr(0, equals)];
        if (!value.empty()) {
            value += '\n';
        }
        value.append(line, equals + 1);
    }
    return properties;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    return {std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
}

// Polls until check holds; false at the bound.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class ConfinedExtension : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("HOLVANE_PRIVATE_USER_MANAGER") == nullptr) {
            GTEST_SKIP() << "needs the private user manager of scripts/with-user-systemd.sh";
        }
        auto probe = sysext::SdbusUserServiceManager::connect([](auto) {});
        ASSERT_TRUE(probe) << probe.error().message;
        const char* homeText = std::getenv("HOME");
        ASSERT_NE(homeText, nullptr);
        home = homeText;
        const auto data = sysext::SystemdManager::defaultDataHome();
        ASSERT_TRUE(data);
        dataHome = *data;

        // The fake BRIO's sysfs tree is written here, outside the unit: the confined extension
        // only reads it. The user's own override (where `systemctl --user edit` puts one) runs
        // the extension with the fake camera preloaded.
        av::FakeSysfs sysfs(home / "fake-sysfs");
        sysfs.addNode("video0", av::FakeSysfs::UsbDevice{});
        sysfs.addNode("video1", av::FakeSysfs::UsbDevice{});
        dropIn = home / ".config" / "systemd" / "user" / (std::string(unit) + ".d");
        std::filesystem::create_directories(dropIn);
        std::ofstream(dropIn / "fake-brio.conf")
            << "[Service]\n"
            << "Environment=\"LD_PRELOAD=" << HOLVANE_FAKE_BRIO_LIBRARY
            << "\" \"HOLVANE_SYSFS_ROOT=" << (home / "fake-sysfs").string() << "\"\n";

        packageExtension(application.path() / "Holvane Camera.app", identifier, "1",
                         std::filesystem::path(HOLVANE_EXTENSION_PROGRAM));
        queue = dispatcher->makeQueue("test.requests", dispatch::QualityOfService::userInitiated);
        delegate = std::make_shared<WaitingDelegate>(queue);
        // As the setup application runs it: the unit passes the extension no arguments.
        manager =
            sysext::SystemdManager::make({dataHome, application.path() / "Holvane Camera.app", {}},
                                         dispatcher, &sysext::SdbusUserServiceManager::connect);
    }

    void TearDown() override {
        if (manager) {
            run(Kind::deactivation);
            manager.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(dropIn, ignored);
    }

    std::vector<std::string> run(Kind kind) {
        const std::size_t before = delegate->events().size();
        auto request = makeRequest(kind, identifier, queue);
        request->setDelegate(delegate);
        manager->submitRequest(request);
        EXPECT_TRUE(delegate->waitForEnds(++ended, std::chrono::seconds(60)));
        auto events = delegate->events();
        return {events.begin() + static_cast<std::ptrdiff_t>(before), events.end()};
    }

    std::string mainPid() { return shownProperties(log)["MainPID"]; }

    // The unit's journal, in the short form that names the program (as a user unit on a desktop;
    // a manager outside a user slice, as the private one is, files it as the unit's own).
    std::string journal() {
        return outputOf(
            {"/usr/bin/journalctl", "--no-pager", "-o", "short",
             "_SYSTEMD_USER_UNIT=" + std::string(unit), "+", "_SYSTEMD_UNIT=" + std::string(unit)},
            scratch.path() / "journal.log");
    }

    std::filesystem::path home;
    std::filesystem::path dataHome;
    std::filesystem::path dropIn;
    TemporaryFolder application{"holvane-app"};
    TemporaryFolder scratch{"holvane-confined"};
    std::filesystem::path log = scratch.path() / "tool.log";
    std::shared_ptr<dispatch::ThreadDispatcher> dispatcher =
        std::make_shared<dispatch::ThreadDispatcher>();
    std::shared_ptr<dispatch::Queue> queue;
    std::shared_ptr<WaitingDelegate> delegate;
    std::shared_ptr<sysext::SystemdManager> manager;
    std::size_t ended = 0;
};

TEST_F(ConfinedExtension, RunsUnderItsConfinementAndStillServesTheCamera) {
    ASSERT_THAT(run(Kind::activation), ElementsAre("finished"))
        << (delegate->lastError() ? delegate->lastError()->localizedDescription : "");

    // What the manager applies, as it reports it.
    auto shown = shownProperties(log);
    const std::vector<std::pair<std::string, std::string>> settings{
        {"NoNewPrivileges", "yes"},
        {"PrivateUsers", "yes"},
        {"ProtectSystem", "strict"},
        {"ProtectHome", "read-only"},
        {"PrivateTmp", "yes"},
        {"PrivateMounts", "yes"},
        {"ConfigurationDirectory", identifier},
        {"DevicePolicy", "closed"},
        {"RestrictAddressFamilies", "AF_NETLINK AF_UNIX"},
        {"LockPersonality", "yes"},
        {"RestrictRealtime", "no"},
        {"MemoryDenyWriteExecute", "yes"},
        {"RestrictNamespaces", "yes"},
        {"ProtectKernelTunables", "yes"},
        {"ProtectKernelModules", "yes"},
        {"SystemCallArchitectures", "native"},
    };
    for (const auto& [name, value] : settings) {
        EXPECT_EQ(shown[name], value) << name;
    }
    EXPECT_THAT(shown["DeviceAllow"], HasSubstr("char-video4linux rw"));
    // @system-service without @privileged: a camera reads and polls, and changes no owner or
    // identity.
    const auto allowed = words(shown["SystemCallFilter"]);
    for (const char* call : {"read", "ioctl", "mmap", "ppoll", "sched_setscheduler", "setrlimit"}) {
        EXPECT_THAT(allowed, testing::Contains(call)) << call;
    }
    for (const char* call : {"chown", "setuid", "mount", "reboot", "init_module", "ptrace"}) {
        EXPECT_THAT(allowed, Not(testing::Contains(call))) << call;
    }

    // The service's own view of the file system: read-only but for its defaults folder, with a
    // /tmp of its own.
    const std::string pid = mainPid();
    ASSERT_NE(pid, "0");
    const auto view = MountTable::of(pid);
    ASSERT_TRUE(view) << "no mountinfo for " << pid;
    const auto defaults = home / ".config" / identifier;
    const auto program = dataHome / "holvane" / "system-extensions" / identifier;
    for (const std::filesystem::path& path :
         {std::filesystem::path("/"), std::filesystem::path("/usr"), std::filesystem::path("/etc"),
          std::filesystem::path("/var"), std::filesystem::path("/run"), home, home / ".config",
          dropIn, dataHome, program, std::filesystem::path(std::getenv("XDG_RUNTIME_DIR"))}) {
        const auto mount = view->covering(path);
        ASSERT_TRUE(mount) << path;
        EXPECT_TRUE(mount->readOnly) << path << " is writable through " << mount->point;
    }
    const auto writable = view->covering(defaults);
    ASSERT_TRUE(writable);
    EXPECT_EQ(writable->point, defaults);
    EXPECT_FALSE(writable->readOnly);
    const auto tmp = view->covering("/tmp");
    const auto myTmp = MountTable::of("self")->covering("/tmp");
    ASSERT_TRUE(tmp && myTmp);
    EXPECT_EQ(tmp->point, "/tmp");
    EXPECT_FALSE(tmp->readOnly);
    EXPECT_TRUE(tmp->device != myTmp->device || tmp->root != myTmp->root)
        << "the service shares this process's /tmp";
    // Anything else it may write is a device or process file system of the kernel's: /sys, the
    // control groups included, is read-only too.
    for (const auto& mount : view->visible()) {
        const std::string point = mount.point.string();
        const bool devicesOrProcesses = point == "/dev" || point == "/proc" ||
                                        point.starts_with("/dev/") || point.starts_with("/proc/");
        if (!mount.readOnly && !devicesOrProcesses) {
            EXPECT_THAT(mount.point, testing::AnyOf(defaults, "/tmp", "/var/tmp"))
                << point << " is writable";
        }
    }

    // It answers on the bus and a consumer gets frames captured from the fake BRIO.
    CameraBusClient bus;
    ASSERT_TRUE(bus.waitForDevice(20s));
    EXPECT_THAT(bus.deviceProperty("Status").value_or(""), testing::StartsWith("idle|"));
    {
        auto consumer = FrameConsumer::connect("holvane-camera");
        ASSERT_NE(consumer, nullptr);
        ASSERT_TRUE(consumer->waitForFrames(30, 20s))
            << consumer->error() << bus.deviceProperty("Status").value_or("no status") << "\n"
            << journal();
        auto frames = consumer->frames();
        frames.resize(30);
        EXPECT_TRUE(wholeNV12Frames(*consumer, frames, 1920, 1080, 30, 1));
        EXPECT_THAT(bus.deviceProperty("Status").value_or(""), testing::StartsWith("streaming|"));
    }

    // The mode it is given is stored in the one folder it may write, and it comes back with it.
    ASSERT_TRUE(bus.writeMode(sdbus::Variant(std::string(hdMode))));
    ASSERT_TRUE(eventually([&] { return bus.deviceProperty("Mode").value_or("") == hdMode; }, 10s));
    ASSERT_TRUE(eventually(
        [&] {
            return foundation::readFileContents(defaults / "defaults.json")
                       .value_or("")
                       .find(hdMode) != std::string::npos;
        },
        10s));
    const ToolResult restarted = runTool({"/usr/bin/systemctl", "--user", "restart", unit}, log);
    ASSERT_EQ(restarted.status, 0) << restarted.output;
    EXPECT_NE(mainPid(), pid);
    ASSERT_TRUE(eventually(
        [&] { return bus.devicePath() && bus.deviceProperty("Mode").value_or("") == hdMode; }, 20s))
        << bus.deviceProperty("Mode").value_or("no mode");
    {
        auto consumer = FrameConsumer::connect("holvane-camera");
        ASSERT_NE(consumer, nullptr);
        ASSERT_TRUE(consumer->waitForFrames(30, 20s)) << consumer->error() << journal();
        auto frames = consumer->frames();
        frames.resize(30);
        EXPECT_TRUE(wholeNV12Frames(*consumer, frames, 1280, 720, 60, 1));
    }

    // Its lines reach the journal.
    EXPECT_TRUE(eventually(
        [&] { return journal().find("holvane-camera-extension[") != std::string::npos; }, 10s))
        << outputOf({"/usr/bin/journalctl", "--no-pager", "-n", "20"}, log);
}

}  // namespace
