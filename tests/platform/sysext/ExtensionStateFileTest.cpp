/*
 * Tests the file that keeps system extension state, first on its own and then beneath a manager
 * that loads and saves through it. The first group saves, damages, oversizes or replaces the file
 * and checks what load and save report, with SyncRecorder watching fsync for the order of flushes.
 * The second group drives StateFileManager with requests through a simulated scheduler, and makes
 * a new manager over the same path to stand for another launch. What one launch leaves for the
 * next passes through that file.
 */
#include "platform/sysext/sim/ExtensionStateFile.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/FileContents.h"
#include "platform/sysext/sim/StateFileManager.h"
#include "tests/platform/sysext/RecordingDelegate.h"
#include "tests/support/SimulatedEnvironment.h"
#include "tests/support/TemporaryFolder.h"

// What was flushed to disk, by path, while a SyncRecorder lives: fsync is observed on its way to
// the C library, which still does the work.
class SyncRecorder {
  public:
    // Only one recorder can be active at a time: constructing one takes the slot and destroying it
    // empties the slot. The slot holds the object's address, which is why copying is deleted.
    SyncRecorder() { active() = this; }
    ~SyncRecorder() { active() = nullptr; }
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    static void record(int fd) {
        std::lock_guard lock{mutex()};
        // Calls to fsync made while no recorder lives go through unrecorded.
        if (active() == nullptr) {
            return;
        }
        // With an error code, a failed lookup does not throw into the code that called fsync; it
        // adds an empty path instead.
        std::error_code error;
        // The link names the file as it is called at this moment. A file synced before its rename
        // is therefore listed under its temporary name, which the order test relies on.
        active()->paths_.push_back(
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error));
    }
    // Returns a copy made under the lock, so the caller can search it while later syncs are still
    // being recorded.
    std::vector<std::filesystem::path> paths() const {
        std::lock_guard lock{mutex()};
        return paths_;
    }

  private:
    static SyncRecorder*& active() {
        static SyncRecorder* recorder = nullptr;
        return recorder;
    }
    // Built at first use, so an fsync call that comes before this file's globals are initialized
    // still finds a working mutex.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::vector<std::filesystem::path> paths_;
};

// A definition in the program itself comes before the C library's in symbol lookup, so calls from
// the code under test land here. It must stay outside the unnamed namespace and keep C linkage, or
// the calls would go past it.
extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    // RTLD_NEXT looks for the next definition after this one. Calling fsync by name here would
    // recurse without end.
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    // Recorded before the real call, so the list shows the order in which syncs were asked for,
    // whether or not they succeed.
    SyncRecorder::record(fd);
    return real(fd);
}

namespace {

using sysext::ExtensionProperties;
using sysext::ExtensionStateFile;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string camera = "local.example.camera";

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ExtensionStateFile, SavedStateLoadsBackTheSame) {
    TemporaryFolder folder;
    ExtensionStateFile file(folder.path() / "nested" / "state.json");
    // Two copies of one identifier may be stored side by side, and between them they set each
    // flag. The version "1.10" has to survive as text, because read as a number it would come back
    // as 1.1. The folder "nested" is not created here, so save has to make it.
    const sysext::SimulatedManager::State state{
        {{camera, "1.10", true, false, false}, {camera, "2", false, true, true}}, {camera}};
    ASSERT_TRUE(file.save(state));
    auto loaded = file.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, state);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "nested"),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST(ExtensionStateFile, SaveSyncsTheNewFileThenItsFolderSoAPowerCutKeepsIt) {
    TemporaryFolder folder;
    // The links under /proc give resolved paths. Without canonical, a temporary folder reached
    // through a symbolic link would not compare equal to them.
    const auto path = std::filesystem::canonical(folder.path()) / "state.json";
    SyncRecorder recorder;
    ASSERT_TRUE(ExtensionStateFile(path).save({{{camera, "1", true}}, {camera}}));
    const auto synced = recorder.paths();

    // The file is synced under its temporary name, before it is renamed into place.
    const auto file = std::find_if(synced.begin(), synced.end(), [&](const auto& p) {
        return p.parent_path() == path.parent_path() &&
               p.filename().string().starts_with("state.json.");
    });
    const auto parent = std::find(synced.begin(), synced.end(), path.parent_path());
    // Both entries must be found first, because an end iterator would make the comparison of
    // positions below meaningless.
    ASSERT_NE(file, synced.end());
    ASSERT_NE(parent, synced.end());
    EXPECT_LT(file, parent);
}

TEST(ExtensionStateFile, AFileOverTheSizeLimitIsUnreadable) {
    TemporaryFolder folder;
    const auto path = folder.path() / "state.json";
    const std::string empty = R"({"format":1,"extensions":[],"approved":[]})";
    // Spaces before a JSON value are allowed, so the padding changes the size and nothing else.
    // The first file is exactly maximumSize bytes and loads; one more space makes it unreadable
    // rather than corrupt.
    const std::string padding(ExtensionStateFile::maximumSize - empty.size(), ' ');
    write(path, padding + empty);
    EXPECT_TRUE(ExtensionStateFile(path).load());
    write(path, padding + " " + empty);
    EXPECT_EQ(ExtensionStateFile(path).load().error(), ExtensionStateFile::Failure::unreadable);
}

TEST(ExtensionStateFile, LoadRemovesTemporariesThatAKilledSaveLeft) {
    TemporaryFolder folder;
    const auto path = folder.path() / "state.json";
    ASSERT_TRUE(ExtensionStateFile(path).save({{{camera, "1", true}}, {camera}}));
    // This is the one file load should remove: the state file's own name followed by a
    // random-looking ending of six characters. A different ending, "old", and a different base
    // name, other.json, both have to be left alone.
    write(folder.path() / "state.json.k3Jd9Q", R"({"format":1,"exten)");
    write(folder.path() / "state.json.old", "kept");
    write(folder.path() / "other.json.k3Jd9Q", "kept");

    EXPECT_TRUE(ExtensionStateFile(path).load());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names,
                testing::UnorderedElementsAre("state.json", "state.json.old", "other.json.k3Jd9Q"));
}

TEST(ExtensionStateFile, MissingFileIsReportedAsMissing) {
    TemporaryFolder folder;
    EXPECT_EQ(ExtensionStateFile(folder.path() / "none.json").load().error(),
              ExtensionStateFile::Failure::missing);
}

TEST(ExtensionStateFile, DamagedContentIsCorrupt) {
    const std::string entry =
        R"({"bundleIdentifier":"a","bundleVersion":"1","enabled":true,"uninstalling":false,"awaitingUserApproval":false})";
    // Covers text that is not JSON, a wrong outermost type, a missing or unknown format, and
    // fields that are absent or of the wrong type. An empty file counts as corrupt, not as
    // missing. The last case has a whole entry followed by one cut after its first key, so a good
    // beginning must not be loaded on its own.
    const std::vector<std::string> cases = {
        "",
        "not json",
        "{\"format\":1,\"extensions\":[",
        "[]",
        R"({"extensions":[],"approved":[]})",
        R"({"format":2,"extensions":[],"approved":[]})",
        R"({"format":"1","extensions":[],"approved":[]})",
        R"({"format":1,"extensions":{},"approved":[]})",
        R"({"format":1,"extensions":[],"approved":[7]})",
        R"({"format":1,"extensions":[3],"approved":[]})",
        R"({"format":1,"extensions":[{"bundleIdentifier":"a"}],"approved":[]})",
        R"({"format":1,"extensions":[{"bundleIdentifier":"a","bundleVersion":1,"enabled":true,"uninstalling":false,"awaitingUserApproval":false}],"approved":[]})",
        R"({"format":1,"extensions":[{"bundleIdentifier":"a","bundleVersion":"1","enabled":"yes","uninstalling":false,"awaitingUserApproval":false}],"approved":[]})",
        R"({"format":1,"extensions":[)" + entry + "," + entry.substr(0, 20) + "]}",
    };
    TemporaryFolder folder;
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        write(folder.path() / "state.json", text);
        auto loaded = ExtensionStateFile(folder.path() / "state.json").load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), ExtensionStateFile::Failure::corrupt);
    }
    // The same entry loads when it is whole, which shows that the cases above fail through their
    // damage and not through the entry itself.
    write(folder.path() / "state.json",
          R"({"format":1,"extensions":[)" + entry + R"(],"approved":[]})");
    EXPECT_TRUE(ExtensionStateFile(folder.path() / "state.json").load());
}

TEST(ExtensionStateFile, FolderInPlaceOfTheFileIsUnreadableAndUnwritable) {
    TemporaryFolder folder;
    // Something exists at the path, so load must not call it missing, and a file cannot be renamed
    // over a folder, so save fails too.
    std::filesystem::create_directories(folder.path() / "state.json");
    ExtensionStateFile file(folder.path() / "state.json");
    EXPECT_EQ(file.load().error(), ExtensionStateFile::Failure::unreadable);
    EXPECT_EQ(file.save({}).error(), ExtensionStateFile::Failure::unwritable);
}

TEST(ExtensionStateFile, DefaultPathFollowsXdgStateHomeThenHome) {
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied at once, because the setenv calls below may invalidate the pointers. After that the
    // pointers serve only to tell an unset variable from an empty one.
    const std::string state = savedState ? savedState : "";
    const std::string home = savedHome ? savedHome : "";

    ::setenv("XDG_STATE_HOME", "/state", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(ExtensionStateFile::defaultPath(), "/state/holvane/system-extensions.json");
    // A relative value is ignored, as the XDG rules ask.
    ::setenv("XDG_STATE_HOME", "state", 1);
    EXPECT_EQ(ExtensionStateFile::defaultPath(),
              "/home/someone/.local/state/holvane/system-extensions.json");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no folder to fall back on, and the answer is no path at
    // all.
    EXPECT_EQ(ExtensionStateFile::defaultPath(), std::nullopt);

    // A variable that was unset is unset again instead of being left empty, so that other tests in
    // this process see the environment as it was.
    savedState ? ::setenv("XDG_STATE_HOME", state.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

class StateFileManagerTest : public testing::Test {
  protected:
    // Each call builds a new manager from whatever the file holds at that time. The packaged copy
    // is not part of the saved state, so it is set again at each launch.
    std::shared_ptr<sysext::StateFileManager> launch() {
        auto manager = sysext::StateFileManager::make(ExtensionStateFile(path));
        manager->simulation().setPackaged({camera, "4"});
        return manager;
    }

    // Runs one request to the end of what is due and returns only the events it caused. Taking the
    // events out leaves the shared delegate empty for the next request, even one sent to another
    // manager.
    std::vector<std::string> ask(sysext::Manager& manager,
                                 std::shared_ptr<sysext::Request> request) {
        request->setDelegate(delegate);
        manager.submitRequest(request);
        env.scheduler().runUntilIdle();
        return std::exchange(delegate->events, {});
    }
    std::shared_ptr<sysext::Request> properties() {
        return sysext::Request::propertiesRequest(camera, dispatch::Queue::main());
    }

    TemporaryFolder folder;
    // Initialized from folder, so it has to be declared after it.
    std::filesystem::path path = folder.path() / "state.json";
    SimulatedEnvironment env;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(StateFileManagerTest, EnablingAndDisablingHoldAcrossLaunches) {
    {
        // The block destroys this manager before the next one is made, so what the second launch
        // knows can only come from the file.
        auto first = launch();
        EXPECT_THAT(ask(*first, properties()), ElementsAre("found"));
        EXPECT_THAT(
            ask(*first, sysext::Request::activationRequest(camera, dispatch::Queue::main())),
            ElementsAre("finished"));
    }
    {
        auto second = launch();
        EXPECT_THAT(ask(*second, properties()), ElementsAre("found " + camera + "@4+enabled"));
        EXPECT_THAT(
            ask(*second, sysext::Request::deactivationRequest(camera, dispatch::Queue::main())),
            ElementsAre("finished"));
    }
    auto third = launch();
    EXPECT_THAT(ask(*third, properties()), ElementsAre("found"));
}

TEST_F(StateFileManagerTest, UpdateReplacesTheStoredCopy) {
    // The stored copy is older than the packaged version 4, so activation asks about a
    // replacement, and the delegate's default answer allows it. The file is then read directly, to
    // show that the change reached the disk and that version 3 is gone from it.
    ASSERT_TRUE(ExtensionStateFile(path).save({{{camera, "3", true}}, {camera}}));
    auto manager = launch();
    EXPECT_THAT(ask(*manager, sysext::Request::activationRequest(camera, dispatch::Queue::main())),
                ElementsAre("replace 3 with 4", "finished"));
    EXPECT_THAT(ExtensionStateFile(path).load()->installed,
                ElementsAre(ExtensionProperties{camera, "4", true}));
}

TEST_F(StateFileManagerTest, CorruptFileStartsEmptyAndIsReplacedAtTheFirstChange) {
    write(path, "{\"format\":1,\"extensions\":[{\"bundleIdentifier\":");
    auto manager = launch();
    EXPECT_THAT(ask(*manager, properties()), ElementsAre("found"));
    // Reading alone leaves the file as it was.
    EXPECT_FALSE(ExtensionStateFile(path).load());
    EXPECT_THAT(ask(*manager, sysext::Request::activationRequest(camera, dispatch::Queue::main())),
                ElementsAre("finished"));
    EXPECT_THAT(ExtensionStateFile(path).load()->installed,
                ElementsAre(ExtensionProperties{camera, "4", true}));
}

TEST_F(StateFileManagerTest, OversizedFileStartsEmptyAndIsReplacedAtTheFirstChange) {
    ASSERT_TRUE(ExtensionStateFile(path).save({{{camera, "3", true}}, {camera}}));
    const auto saved = foundation::readFileContents(path);
    ASSERT_TRUE(saved);
    // The saved text behind the padding is still valid and holds version 3. Finding nothing, and
    // activating without a replacement question, shows that the file was turned down for its size.
    write(path, std::string(ExtensionStateFile::maximumSize, ' ') + *saved);
    auto manager = launch();
    EXPECT_THAT(ask(*manager, properties()), ElementsAre("found"));
    EXPECT_THAT(ask(*manager, sysext::Request::activationRequest(camera, dispatch::Queue::main())),
                ElementsAre("finished"));
    EXPECT_THAT(ExtensionStateFile(path).load()->installed,
                ElementsAre(ExtensionProperties{camera, "4", true}));
}

TEST_F(StateFileManagerTest, UnwritableFileKeepsTheStateForThisLaunch) {
    // A folder at the path makes saving fail, yet the activation still finishes and the same
    // manager goes on reporting the copy from memory.
    std::filesystem::create_directories(path);
    auto manager = launch();
    EXPECT_THAT(ask(*manager, sysext::Request::activationRequest(camera, dispatch::Queue::main())),
                ElementsAre("finished"));
    EXPECT_THAT(ask(*manager, properties()), ElementsAre("found " + camera + "@4+enabled"));
}

}  // namespace
