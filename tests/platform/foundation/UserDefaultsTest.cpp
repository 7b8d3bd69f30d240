/*
 * These tests hold two stores of user settings, one in memory and one in a JSON file, to the same
 * rules for values. The file tests write through one instance and read through a fresh one, since
 * only a new instance proves what reached the disk. A damaged, oversized or inaccessible file must
 * read as empty, and a write that fails must leave the previous file intact while the value stays
 * available in memory. The remaining tests cover leftover temporary files and the choice of the
 * standard path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "platform/environment/Environment.h"
#include "platform/foundation/linux/FileUserDefaults.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using foundation::DefaultsValue;
using foundation::FileUserDefaults;
using foundation::MemoryUserDefaults;

// One of each kind a store holds, with texts that a careless encoder would break.
const std::vector<std::pair<std::string, DefaultsValue>> sampleValues = {
    {"camera.output.v1", std::string{"1:0:1920:1080:30000"}},
    {"text.unicode", std::string{"Couldn\u2019t \u00d7 \u00b7 \"quoted\"\n"}},
    {"text.empty", std::string{}},
    {"integer", int64_t{-9007199254740993}},
    {"integer.max", int64_t{INT64_MAX}},
    {"real", 2.0},
    {"flag", true},
    {"bytes", std::vector<uint8_t>{0, 255, 10}},
};

// Reals that no settings file can hold, and the finite ones at the edges that it must.
const std::vector<double> nonFiniteReals = {std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity()};
// Each finite edge strains the text form in its own way: the largest magnitudes, the smallest
// subnormal, a zero whose sign `==` cannot see, and 0.1, which has no exact binary form and needs
// enough digits to come back unchanged.
const std::vector<double> edgeReals = {std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::lowest(),
                                       std::numeric_limits<double>::denorm_min(), -0.0, 0.1};

// Over a store whose "real" holds 2.5: every non-finite real is refused, under that key and under
// one that is absent, and changes neither.
void expectRefusesNonFiniteReals(foundation::UserDefaults& defaults) {
    for (const double refused : nonFiniteReals) {
        // Names the refused value in a failure message, as the checks below are the same for each.
        SCOPED_TRACE(refused);
        EXPECT_FALSE(defaults.setObject("real", refused));
        EXPECT_FALSE(defaults.setObject("absent", refused));
        // A refusal must neither overwrite nor remove what the key held.
        EXPECT_EQ(defaults.objectForKey("real"), DefaultsValue{2.5});
        EXPECT_EQ(defaults.objectForKey("absent"), std::nullopt);
    }
}

// Permission checks go by the effective user, so that is the one asked for.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Replaces the whole contents. The stream is a temporary, so the data is flushed and the file
// closed when the statement ends. The parent folder must exist, since a failed open would go
// unnoticed here.
void writeFile(const fs::path& file, const std::string& contents) {
    std::ofstream{file, std::ios::binary} << contents;
}

// Gives the raw bytes of the file, or an empty text when it cannot be opened.
std::string readFile(const fs::path& file) {
    std::ifstream stream{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{stream}, {}};
}

TEST(MemoryUserDefaults, HoldsEveryKindAndForgetsRemovedKeys) {
    MemoryUserDefaults defaults;
    for (const auto& [key, value] : sampleValues) {
        defaults.setObject(key, value);
    }
    for (const auto& [key, value] : sampleValues) {
        EXPECT_EQ(defaults.objectForKey(key), value) << key;
    }
    defaults.removeObject("flag");
    EXPECT_EQ(defaults.objectForKey("flag"), std::nullopt);
    EXPECT_EQ(defaults.objectForKey("never"), std::nullopt);
}

TEST(MemoryUserDefaults, RefusesRealsThatAreNotFiniteAndKeepsWhatTheKeyHeld) {
    MemoryUserDefaults defaults{{{"real", 2.5}}};
    expectRefusesNonFiniteReals(defaults);
    // Neither the initial values nor the refused ones count as writes.
    EXPECT_EQ(defaults.writeCount(), 0);
    for (const double kept : edgeReals) {
        EXPECT_TRUE(defaults.setObject("real", kept));
        EXPECT_EQ(defaults.objectForKey("real"), DefaultsValue{kept});
    }
}

TEST(MemoryUserDefaults, StringForKeyGivesOnlyTexts) {
    // The bytes spell "1:", yet a value counts as text only by its kind, and nothing is converted.
    MemoryUserDefaults defaults{{{"text", std::string{"1:0:640:480:30000"}},
                                 {"number", int64_t{42}},
                                 {"bytes", std::vector<uint8_t>{'1', ':'}}}};
    EXPECT_EQ(defaults.stringForKey("text"), "1:0:640:480:30000");
    EXPECT_EQ(defaults.stringForKey("number"), std::nullopt);
    EXPECT_EQ(defaults.stringForKey("bytes"), std::nullopt);
    EXPECT_EQ(defaults.stringForKey("absent"), std::nullopt);
}

TEST(MemoryUserDefaults, StandardIsTheInstalledStore) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    platform::Services services;
    services.standardDefaults = defaults;
    // `standard()` gives the store from the environment, so the environment must stay alive during
    // the check.
    platform::Environment environment{services};
    EXPECT_EQ(foundation::UserDefaults::standard(), defaults);
}

// Gives each test its own folder and a file path inside a subfolder that does not exist yet. A
// test that places its own file there has to create the subfolder first.
class FileUserDefaultsTest : public testing::Test {
  protected:
    // Must stay before `file`, whose initial value is computed from it: members are initialized in
    // the order they are declared.
    TemporaryFolder folder;
    fs::path file = folder.path() / "holvane-camera" / "defaults.json";

    // Bare names, in whatever order the file system lists them, so a test that expects several has
    // to sort them. The iterator throws if the subfolder is missing.
    std::vector<fs::path> folderContents() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator{file.parent_path()}) {
            names.push_back(entry.path().filename());
        }
        return names;
    }
};

TEST_F(FileUserDefaultsTest, ValuesSurviveIntoANewInstance) {
    {
        // The block ends the writing instance before the second one is made, so the values can
        // only come from the file.
        FileUserDefaults defaults{file};
        for (const auto& [key, value] : sampleValues) {
            defaults.setObject(key, value);
        }
        defaults.setObject("removed", std::string{"soon gone"});
        // The key was written before it was removed, so the removal has to reach the file as well.
        defaults.removeObject("removed");
        EXPECT_TRUE(defaults.lastWriteSucceeded());
    }
    FileUserDefaults reread{file};
    for (const auto& [key, value] : sampleValues) {
        EXPECT_EQ(reread.objectForKey(key), value) << key;
    }
    EXPECT_EQ(reread.objectForKey("removed"), std::nullopt);
    EXPECT_EQ(reread.stringForKey("integer"), std::nullopt);
}

TEST_F(FileUserDefaultsTest, ReplacesTheFileWholeAndLeavesNoTemporaryBehind) {
    FileUserDefaults defaults{file};
    defaults.setObject("a", std::string{"first"});
    // The inode number identifies the file behind the name, which shows whether the second write
    // made a new file or changed the old one.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    defaults.setObject("a", std::string{"second"});
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);

    // A new file took the old one's name: the old contents were never overwritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    // The new contents pass through a temporary file beside the target, and its name must be gone
    // after the write.
    EXPECT_EQ(folderContents(), std::vector<fs::path>{"defaults.json"});
    EXPECT_EQ(FileUserDefaults{file}.stringForKey("a"), "second");
}

TEST_F(FileUserDefaultsTest, AMissingStoreStartsEmptyWithoutCreatingAnything) {
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.objectForKey("camera.output.v1"), std::nullopt);
    // Reading alone must not create even the folder; that is left to the first write.
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(FileUserDefaultsTest, AnUnreadableStoreStartsEmptyAndIsReplacedByTheNextWrite) {
    // The cases cover a text cut off midway, no contents, bytes with a leading zero (hence the
    // explicit length of 4), JSON whose top level is not an object, and a well-formed object with
    // a text that is not valid UTF-8.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"not JSON", "{\"camera.output.v1\": \"1:0:1920"},
        {"empty", ""},
        {"binary", std::string{"\0\xff\xfe\x01", 4}},
        {"array", "[\"1:0:1920:1080:30000\"]"},
        {"bare text", "\"1:0:1920:1080:30000\""},
        {"invalid UTF-8", "{\"k\": \"\xc3\x28\"}"},
    };
    for (const auto& [what, contents] : broken) {
        SCOPED_TRACE(what);
        fs::create_directories(file.parent_path());
        // Overwrites the good store that the previous round left, so each case starts from its own
        // damage.
        writeFile(file, contents);
        FileUserDefaults defaults{file};
        EXPECT_EQ(defaults.objectForKey("camera.output.v1"), std::nullopt);
        EXPECT_EQ(defaults.objectForKey("k"), std::nullopt);

        defaults.setObject("camera.output.v1", std::string{"1:0:640:480:30000"});
        // Read by a new instance, as the one that wrote would also answer from memory.
        EXPECT_EQ(FileUserDefaults{file}.stringForKey("camera.output.v1"), "1:0:640:480:30000");
    }
}

TEST_F(FileUserDefaultsTest, KeepsTheValuesItUnderstandsAndSkipsOtherShapes) {
    fs::create_directories(file.parent_path());
    // One odd entry must not cost the others. The "huge" number is 2^64 - 1, beyond a signed
    // 64-bit integer; 256 does not fit in a byte; and a plain list is not bytes, which are stored
    // as an object with a "data" list.
    writeFile(file, R"({"good": "1:0:640:480:30000", "null": null, "list": [1, 2],
                        "object": {"x": 1}, "huge": 18446744073709551615,
                        "badBytes": {"data": [1, 256]}, "n": 5})");
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.stringForKey("good"), "1:0:640:480:30000");
    EXPECT_EQ(defaults.objectForKey("n"), DefaultsValue{int64_t{5}});
    for (const char* key : {"null", "list", "object", "huge", "badBytes"}) {
        EXPECT_EQ(defaults.objectForKey(key), std::nullopt) << key;
    }
}

TEST_F(FileUserDefaultsTest, AFolderInPlaceOfTheFileIsLeftAloneAndValuesStayInMemory) {
    // Makes defaults.json itself a folder with something in it, so that no file can take its name.
    fs::create_directories(file / "inside");
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.objectForKey("camera.output.v1"), std::nullopt);

    defaults.setObject("camera.output.v1", std::string{"1:0:640:480:30000"});
    // The failed write is reported, but the value still answers from memory for as long as this
    // instance lives.
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    EXPECT_EQ(defaults.stringForKey("camera.output.v1"), "1:0:640:480:30000");
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The temporary file has to be cleaned up after a failed write too.
    EXPECT_EQ(folderContents(), std::vector<fs::path>{"defaults.json"});
}

TEST_F(FileUserDefaultsTest, AStoreThatCannotBeOpenedReadsEmpty) {
    fs::create_directories(file.parent_path());
    // The target is the bare file name, resolved in the link's own folder, so the link leads back
    // to itself.
    fs::create_symlink(file.filename(), file);  // a link to itself: every open fails
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.objectForKey("camera.output.v1"), std::nullopt);

    defaults.setObject("camera.output.v1", std::string{"1:0:640:480:30000"});
    // Taking over the name replaces the link itself and does not follow it, so the write succeeds
    // where opening failed.
    EXPECT_EQ(FileUserDefaults{file}.stringForKey("camera.output.v1"), "1:0:640:480:30000");
}

TEST_F(FileUserDefaultsTest, APermissionDeniedStoreReadsEmptyAndAFailedWriteKeepsTheOldFile) {
    // The superuser may read and write regardless of the permission bits, so none of the failures
    // below would occur.
    if (runningAsRoot()) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    {
        FileUserDefaults defaults{file};
        defaults.setObject("camera.output.v1", std::string{"1:0:1920:1080:30000"});
    }
    // Taken before any permission changes, to compare byte for byte after the failed write.
    const std::string saved = readFile(file);

    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(FileUserDefaults{file}.objectForKey("camera.output.v1"), std::nullopt);
    // The file is made accessible again so that the next failure comes from the folder alone.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    // Without write permission on the folder no new file can be created in it, though the existing
    // one can still be opened and read.
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    FileUserDefaults defaults{file};
    defaults.setObject("camera.output.v1", std::string{"1:0:640:480:30000"});
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    EXPECT_EQ(defaults.stringForKey("camera.output.v1"), "1:0:640:480:30000");
    // Write permission has to return, or the entries of this folder could not be deleted
    // afterwards.
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(readFile(file), saved);
    EXPECT_EQ(folderContents(), std::vector<fs::path>{"defaults.json"});
}

TEST_F(FileUserDefaultsTest, RefusesRealsThatAreNotFiniteSoARestartReadsWhatWasStored) {
    {
        FileUserDefaults defaults{file};
        ASSERT_TRUE(defaults.setObject("real", 2.5));
        // Needs the 2.5 stored just above; the refused values must change neither memory nor the
        // file.
        expectRefusesNonFiniteReals(defaults);
    }
    FileUserDefaults restarted{file};
    EXPECT_EQ(restarted.objectForKey("real"), DefaultsValue{2.5});
    EXPECT_EQ(restarted.objectForKey("absent"), std::nullopt);
    for (const double kept : edgeReals) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(restarted.setObject("real", kept));
        const auto reread = FileUserDefaults{file}.objectForKey("real");
        // A real must come back as a real: a whole value written without a fraction could
        // otherwise be read as an integer.
        ASSERT_TRUE(reread && std::holds_alternative<double>(*reread));
        EXPECT_EQ(std::get<double>(*reread), kept);
        // `-0.0 == 0.0` holds, so only the sign bit shows whether the minus survived.
        EXPECT_EQ(std::signbit(std::get<double>(*reread)), std::signbit(kept));
    }
}

TEST_F(FileUserDefaultsTest, AStoreOverTheSizeLimitStartsEmptyAndIsReplacedByTheNextWrite) {
    // Valid JSON of exactly the given size, holding one text under "k".
    const auto storeOfSize = [](std::size_t size) {
        // The frame is 9 characters long, so a size of 20 gets 11 letters between the quotes. The
        // size must be at least 9, as the unsigned subtraction would wrap below that.
        const std::string frame = "{\"k\": \"\"}";
        return "{\"k\": \"" + std::string(size - frame.size(), 'x') + "\"}";
    };
    fs::create_directories(file.parent_path());
    // Exactly the limit is still accepted; the next file is one byte longer and is refused,
    // although its JSON is just as valid.
    writeFile(file, storeOfSize(FileUserDefaults::maximumFileSize));
    EXPECT_TRUE(FileUserDefaults{file}.stringForKey("k").has_value());

    writeFile(file, storeOfSize(FileUserDefaults::maximumFileSize + 1));
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.objectForKey("k"), std::nullopt);
    defaults.setObject("camera.output.v1", std::string{"1:0:640:480:30000"});
    FileUserDefaults reread{file};
    EXPECT_EQ(reread.stringForKey("camera.output.v1"), "1:0:640:480:30000");
    // The refused contents were not loaded, so the write that replaced the file could not carry
    // "k" over.
    EXPECT_EQ(reread.objectForKey("k"), std::nullopt);
}

TEST_F(FileUserDefaultsTest, TemporariesThatAKilledWriteLeftAreRemovedWhenLoaded) {
    {
        FileUserDefaults defaults{file};
        defaults.setObject("camera.output.v1", std::string{"1:0:640:480:30000"});
    }
    // A temporary name is the file name, a dot and six more characters.
    for (const char* abandoned : {"defaults.json.Qx81Lm", "defaults.json.000aaa"}) {
        writeFile(file.parent_path() / abandoned, "{\"camera.output.v1\": \"1:0:19");
    }
    // Close but different: "bak" has three characters after the dot and "Qx81L" five, so these
    // belong to someone else and must stay.
    for (const char* unrelated : {"defaults.json.bak", "defaults.json.Qx81L", "notes.txt"}) {
        writeFile(file.parent_path() / unrelated, "mine");
    }
    FileUserDefaults defaults{file};
    // The good file still answers; the cut-off contents of the leftovers are not used.
    EXPECT_EQ(defaults.stringForKey("camera.output.v1"), "1:0:640:480:30000");
    auto names = folderContents();
    // Listing order is unspecified. Sorted by bytes, capitals come before small letters, so
    // "Qx81L" stands before "bak".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<fs::path>{"defaults.json", "defaults.json.Qx81L",
                                            "defaults.json.bak", "notes.txt"}));
}

// Sets or, given a null value, removes an environment variable and puts the earlier state back at
// the end of the scope. The path tests need the removal to act as if a variable had never been
// set. Only the pointer to the name is kept, so the name must outlive the object.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied before the change below, which may invalidate the pointer from `getenv`.
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(FileUserDefaultsPath, FollowsTheConfigHomeOrFallsBackToDotConfig) {
    {
        ScopedVariable xdg{"XDG_CONFIG_HOME", "/config/home"};
        ScopedVariable home{"HOME", "/home/user"};
        EXPECT_EQ(FileUserDefaults::standardPath("holvane-camera"),
                  fs::path{"/config/home/holvane-camera/defaults.json"});
    }
    // A relative path, an empty one and an unset variable all count as no config home, so the path
    // is built under the home folder.
    for (const char* ignored : {"relative/config", "", static_cast<const char*>(nullptr)}) {
        ScopedVariable xdg{"XDG_CONFIG_HOME", ignored};
        ScopedVariable home{"HOME", "/home/user"};
        EXPECT_EQ(FileUserDefaults::standardPath("holvane-camera"),
                  fs::path{"/home/user/.config/holvane-camera/defaults.json"});
    }
    ScopedVariable xdg{"XDG_CONFIG_HOME", nullptr};
    ScopedVariable home{"HOME", nullptr};
    // With neither variable there is no place for a file, and the caller gets no path instead of a
    // guessed one.
    EXPECT_EQ(FileUserDefaults::standardPath("holvane-camera"), std::nullopt);
}

}  // namespace
