// What the extension tells whoever reads its log: a defaults file it could not take whole or
// cannot write, in one line that names the file and what the camera uses instead; the local time
// on every line when run by hand and none under the journal; and how soon SIGTERM ends it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/runtime/LiveCameraFixture.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Starts the extension with its configuration in a temporary folder and reads the log that its
// standard error was sent to. In most tests the folder is prepared first, start then waits until
// the device is on the bus, and stopAndReadLog ends the process so that the log is complete.
// Messages are checked by counting the lines that hold them, which catches one said twice as well
// as one left out. The missing camera test starts the program itself, without --simulate, and the
// last test uses the LiveCamera fixture.
const std::string hdMode = "1:0:1280:720:60000";

// A final newline adds no empty line, and a last line without one still counts: "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Counts lines and not occurrences, so a line that holds the part twice counts once. The part is
// plain text and no pattern, which lets paths and brackets be passed as they are.
size_t linesWith(const std::string& log, const std::string& part) {
    const auto lines = linesOf(log);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(part) != std::string::npos;
    }));
}

// The extension started on a configuration folder a test prepared first.
class ExtensionLog : public testing::Test {
  protected:
    void SetUp() override {
        // Without a private session the test is skipped before its body runs, so no extension is
        // started.
        session = PrivateSession::adopt();
        if (!session) {
            GTEST_SKIP() << "HOLVANE_SESSION_DIR names no private session; run this through ctest";
        }
    }

    fs::path defaultsFile() const {
        return folder.path() / "config" / "local.holvane.mac.camera.extension" / "defaults.json";
    }
    fs::path logFile() const { return folder.path() / "extension.log"; }

    // The configuration folder is set last and so wins over one passed in. If no device appears,
    // the failure is recorded but the process is still returned: a caller's check for null covers
    // only a program that did not start.
    std::unique_ptr<ChildProcess> start(std::map<std::string, std::string> environment = {}) {
        environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
        ChildProcess::Options options;
        options.environment = std::move(environment);
        options.errorFile = logFile();
        auto process = ChildProcess::start({HOLVANE_EXTENSION_PROGRAM, "--simulate"}, options);
        CameraBusClient bus;
        if (process && !bus.waitForDevice(functionalBound(10s))) {
            ADD_FAILURE() << "the extension published no device:\n" << fileText(logFile());
        }
        return process;
    }

    // Ends the extension as its service manager does, and reads what it logged.
    std::string stopAndReadLog(ChildProcess& camera) const {
        camera.signal(SIGTERM);
        // Waits for the end before reading, so that lines written during shutdown are in the
        // result.
        EXPECT_EQ(camera.wait(10s), 0);
        return fileText(logFile());
    }

    std::optional<PrivateSession> session;
    TemporaryFolder folder{"holvane-extension-log"};
};

TEST_F(ExtensionLog, ABrokenDefaultsFileIsOneLineNamingItAndTheModeUsedInstead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        const char* says;
    };
    // Gives back a function with its own copy of the text, which writes it as the file once the
    // case's turn comes. Binary mode keeps the bytes as they are.
    auto contents = [](std::string text) {
        return [text](const fs::path& file) { std::ofstream(file, std::ios::binary) << text; };
    };
    // Each case gets further than the one before: text that does not parse, JSON of the wrong
    // kind, a mode of the wrong type, a mode in the right form that the camera refuses. The last
    // has a folder where the file should be.
    const std::vector<Case> cases = {
        {"not JSON", contents("{\"camera.output.v1\": "), " is not JSON ("},
        {"no object", contents("[\"1:0:1280:720:60000\"]"), " holds no JSON object but array"},
        {"a number for the mode", contents(R"({"camera.output.v1": 1280})"),
         " holds the number 1280 under camera.output.v1, which is no mode this camera takes"},
        {"a mode the camera cannot take", contents(R"({"camera.output.v1": "1:0:1:1:1"})"),
         " holds the text \"1:0:1:1:1\" under camera.output.v1"},
        {"a folder", [](const fs::path& file) { fs::create_directories(file); },
         " is a folder, not a file"},
    };
    for (const auto& [name, prepare, says] : cases) {
        SCOPED_TRACE(name);
        // Folder and log are cleared for each case, so that the counts below belong to this case
        // alone.
        fs::remove_all(folder.path() / "config");
        fs::remove(logFile());
        // Only the parent is made here; the case decides whether defaults.json becomes a file or a
        // folder.
        fs::create_directories(defaultsFile().parent_path());
        prepare(defaultsFile());
        auto camera = start();
        ASSERT_NE(camera, nullptr);
        CameraBusClient bus;
        EXPECT_EQ(bus.deviceProperty("Status"), standardStatus);

        const auto log = stopAndReadLog(*camera);
        // The three counts work together: the path is on exactly one line, the reason follows
        // directly after it, and the mode used instead is named once.
        EXPECT_EQ(linesWith(log, defaultsFile().string()), 1u) << log;
        EXPECT_EQ(linesWith(log, defaultsFile().string() + says), 1u) << log;
        EXPECT_EQ(linesWith(log, "; using the standard mode 1:0:1920:1080:30000 instead"), 1u)
            << log;
    }
}

TEST_F(ExtensionLog, AGoodDefaultsFileIsNotMentioned) {
    fs::create_directories(defaultsFile().parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // extension starts.
    std::ofstream(defaultsFile()) << R"({"camera.output.v1": ")" << hdMode << R"("})";
    auto camera = start();
    ASSERT_NE(camera, nullptr);
    CameraBusClient bus;
    // The mode from the file is in effect, which shows that the silence checked next is that of a
    // file that was read.
    EXPECT_EQ(bus.deviceProperty("Status"), "idle|" + hdMode);
    EXPECT_EQ(linesWith(fileText(logFile()), "defaults.json"), 0u) << fileText(logFile());
}

TEST_F(ExtensionLog, AModeThatCannotBeStoredIsOneLineAndStillApplies) {
    // A folder at the file's own path lets the extension start but leaves it nowhere to write the
    // mode.
    fs::create_directories(defaultsFile());
    auto camera = start();
    ASSERT_NE(camera, nullptr);
    ChildProcess::Options options;
    options.errorFile = folder.path() / "ctl.log";
    auto write = ChildProcess::start({HOLVANE_CTL_PROGRAM, "set-mode", hdMode}, options);
    ASSERT_NE(write, nullptr);
    // Failing to store is no refusal: set-mode still succeeds and the running camera takes the
    // mode.
    EXPECT_EQ(write->wait(functionalBound(20s)), 0) << fileText(folder.path() / "ctl.log");
    CameraBusClient bus;
    EXPECT_EQ(bus.deviceProperty("Status"), "idle|" + hdMode);
    const auto log = fileText(logFile());
    EXPECT_EQ(linesWith(log, "camera.output.v1 could not be stored in " + defaultsFile().string() +
                                 " (it is a folder)"),
              1u)
        << log;
}

TEST_F(ExtensionLog, LinesCarryTheLocalTimeByHandAndNoneUnderTheJournal) {
    const std::regex stamped(
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
        "holvane-camera-extension: .+");
    {
        auto camera = start();
        ASSERT_NE(camera, nullptr);
        const auto lines = linesOf(stopAndReadLog(*camera));
        ASSERT_FALSE(lines.empty());
        // regex_match takes the whole line, so each one needs date, time with milliseconds,
        // program name and some text, as in "2000-01-02 03:04:05.678 holvane-camera-extension:
        // text".
        for (const auto& line : lines) {
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        }
    }
    // The journal is the file standard error goes to, named by device and inode.
    fs::remove(logFile());
    // The file must exist before the extension starts, because its device and inode go into the
    // environment below.
    std::ofstream{logFile()};
    struct stat status {};
    ASSERT_EQ(::stat(logFile().c_str(), &status), 0);
    // systemd gives JOURNAL_STREAM as device and inode in decimal with a colon between them. A
    // program compares the pair with its own standard error, so the numbers must be those of the
    // very file the log goes to.
    auto camera = start(
        {{"JOURNAL_STREAM", std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)}});
    ASSERT_NE(camera, nullptr);
    const auto lines = linesOf(stopAndReadLog(*camera));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_FALSE(std::regex_search(line, std::regex("^[0-9]{4}-[0-9]{2}-[0-9]{2} "))) << line;
        // The journal keeps the time and the program's name with each entry, so neither may be
        // repeated in the text.
        EXPECT_FALSE(line.starts_with("holvane-camera-extension: ")) << line;
    }
    // Shows that the lines checked include an ordinary message and not only some stray output.
    EXPECT_THAT(lines, testing::Contains(HasSubstr("on the session bus as")));
}

TEST_F(ExtensionLog, AMissingBrioIsSaidAtStartAndAtAClientsStartWithWhatWasLookedAt) {
    // A sysfs with no video nodes at all: the real capture path, and no camera to find.
    const auto sysfs = folder.path() / "sys";
    fs::create_directories(sysfs);
    ChildProcess::Options options;
    options.environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
    options.environment["HOLVANE_SYSFS_ROOT"] = sysfs.string();
    options.errorFile = logFile();
    auto camera = ChildProcess::start({HOLVANE_EXTENSION_PROGRAM}, options);
    ASSERT_NE(camera, nullptr);
    CameraBusClient bus;
    ASSERT_TRUE(bus.waitForDevice(functionalBound(10s))) << fileText(logFile());
    // The path in the message lies under the folder set above, so it also shows that the extension
    // searched there and not in the machine's own sysfs.
    const std::string said =
        "no BRIO (USB 046d:085e) among the cameras: looked at the video nodes in " +
        (sysfs / "class" / "video4linux").string();
    EXPECT_EQ(linesWith(fileText(logFile()), said), 1u) << fileText(logFile());

    ChildProcess::Options quiet;
    quiet.errorFile = folder.path() / "gstreamer.log";
    // With no limit on buffers the client does not leave by itself after a first frame, and its
    // request makes the camera look for the device again.
    auto client =
        ChildProcess::start({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=holvane-camera",
                             "!", "video/x-raw", "!", "fakesink"},
                            quiet);
    ASSERT_NE(client, nullptr);
    BusAnnouncements announcements;
    ASSERT_TRUE(
        announcements.waitForStatus("disconnected|1:0:1920:1080:30000", functionalBound(20s)))
        << fileText(logFile());
    // The log is the same one, so 2 means the line from the start and one more for the client.
    EXPECT_EQ(linesWith(fileText(logFile()), said), 2u) << fileText(logFile());
    EXPECT_THAT(fileText(logFile()), HasSubstr("and found no camera"));
}

TEST_F(LiveCamera, SigtermEndsTheExtensionPromptlyWhileAClientStreams) {
    auto client = startGStreamerConsumer();
    ASSERT_NE(client, nullptr);
    // Stopping an idle extension would prove little; the stream must be running before the clock
    // starts.
    ASSERT_TRUE(announcements->waitForStatus("streaming|1:0:1920:1080:30000", 20s));
    const auto started = std::chrono::steady_clock::now();
    // Ten times the 300 ms it takes, so that only a camera stuck on its way out misses it.
    camera->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, functionalBound(3s));
    // A stop that gave up early would also be quick, so the process itself has to be gone as well.
    EXPECT_FALSE(camera->running());
}

}  // namespace
