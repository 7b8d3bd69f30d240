/*
 * Checks reading a whole file under a size limit, replacing a file in one step, and clearing away
 * temporaries left by replacements that never finished. A read gives either the contents or a
 * reason: missing, unreadable or too large. A replacement puts a new file in place of the old
 * instead of writing into it, and takes away its temporary when it fails. The tests work on real
 * files in a temporary folder and compare the names left in it.
 */
#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using foundation::FileReadFailure;
using foundation::readFileContents;
using foundation::removeAbandonedReplacements;
using foundation::replaceFileContents;

// The stream is closed at the end of the statement, so the bytes can be read back as soon as this
// returns.
void writeFile(const fs::path& file, const std::string& contents) {
    std::ofstream{file, std::ios::binary} << contents;
}

// Sorted because a directory is listed in no particular order, and the result is compared with
// fixed lists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator{folder}) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileContents, ReadsEveryByteOfARegularFile) {
    const TemporaryFolder folder;
    // The length 9 is given because the text holds a null byte, at which a plain C string would
    // end. With the filler it makes 70,009 bytes, more than a single 64 KiB read would bring.
    const std::string bytes = std::string("line\r\n\0\xff\x1a", 9) + std::string(70000, 'x');
    for (const std::string& contents : {std::string{}, bytes}) {
        SCOPED_TRACE(contents.size());
        const fs::path file = folder.path() / "contents";
        writeFile(file, contents);
        EXPECT_EQ(readFileContents(file), contents);
    }
}

TEST(FileContents, AFileTheSystemReportsAsEmptyIsStillReadWhole) {
    // Files under /proc report a size of 0 and are only known by reading them.
    const auto arguments = readFileContents("/proc/self/cmdline");
    ASSERT_TRUE(arguments.has_value());
    EXPECT_FALSE(arguments->empty());
}

TEST(FileContents, AFileThatReportsNoSizeIsStillHeldToTheLimit) {
    // The reported size is 0 and so passes any check made beforehand; only counting while reading
    // can notice that more than 16 bytes arrive.
    const auto status = readFileContents("/proc/self/status", 16);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), FileReadFailure::tooLarge);
}

TEST(FileContents, RefusesWhatIsNotAReadableRegularFileOfTheAllowedSize) {
    const TemporaryFolder folder;
    const fs::path file = folder.path() / "four";
    writeFile(file, "1234");
    fs::create_directory(folder.path() / "folder");
    const struct {
        const char* name;
        fs::path path;
        std::size_t maximumSize;
        std::expected<std::string, FileReadFailure> expected;
    } cases[] = {
        {"missing", folder.path() / "absent", 100, std::unexpected(FileReadFailure::missing)},
        {"in a missing folder", folder.path() / "absent" / "file", 100,
         std::unexpected(FileReadFailure::missing)},
        {"a folder", folder.path() / "folder", 100, std::unexpected(FileReadFailure::unreadable)},
        {"one byte over the limit", file, 3, std::unexpected(FileReadFailure::tooLarge)},
        {"exactly at the limit", file, 4, std::string{"1234"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFileContents(c.path, c.maximumSize), c.expected);
    }
}

TEST(FileContents, ReplacingCreatesTheFolderAndPutsANewFileInPlaceOfTheOld) {
    const TemporaryFolder folder;
    const fs::path file = folder.path() / "nested" / "state.json";
    ASSERT_TRUE(replaceFileContents(file, "first"));
    // Opened before the second replacement, this descriptor stays tied to the first file even
    // after its name has gone to the new one.
    const int before = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(before, 0);

    ASSERT_TRUE(replaceFileContents(file, std::string("second\0", 7)));
    EXPECT_EQ(readFileContents(file), std::string("second\0", 7));
    // The old file was never written to: whoever still holds it open reads the old contents.
    char old[16] = {};
    // Five bytes are the whole of "first"; the zeroed buffer supplies the terminator for the
    // comparison below.
    EXPECT_EQ(::read(before, old, sizeof old), 5);
    EXPECT_EQ(std::string(old), "first");
    ::close(before);
    // No temporary is left beside the file after a replacement that worked.
    EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(FileContents, AReplacementThatCannotTakeThePlaceLeavesNothingBehind) {
    const TemporaryFolder folder;
    const fs::path file = folder.path() / "state.json";
    // A file cannot take the place of a folder, and the folder inside shows that the failed
    // attempt did not clear it out either.
    fs::create_directories(file / "inside");
    EXPECT_FALSE(replaceFileContents(file, "new"));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"state.json"});

    writeFile(folder.path() / "blocker", "a file where a folder should be");
    // The parent is a regular file, so the folder for the new file cannot be created and the
    // replacement fails before it has a place to write.
    EXPECT_FALSE(replaceFileContents(folder.path() / "blocker" / "state.json", "new"));
}

TEST(FileContents, OnlyAbandonedTemporariesOfTheFileAreRemoved) {
    const TemporaryFolder folder;
    const fs::path file = folder.path() / "defaults.json";
    writeFile(file, "{}");
    // A temporary carries the file's full name, a dot and exactly six letters or digits.
    const std::vector<std::string> abandoned = {"defaults.json.a1B2c3", "defaults.json.ZZZZZZ",
                                                "defaults.json.000000"};
    // Each misses that form by a little: five or seven characters, a hyphen among the six, another
    // file's name, or an X where the dot belongs.
    const std::vector<std::string> others = {
        "defaults.json.a1B2c",    "defaults.json.a1B2c34",
        "defaults.json.a1-2c3",   "defaults.json.tmp",
        "defaults.json.1234.tmp", "other.json.a1B2c3",
        "defaults.jsonXa1B2c3",   "notes.txt",
    };
    for (const auto& name : abandoned) {
        writeFile(folder.path() / name, "{\"half\": ");
    }
    for (const auto& name : others) {
        writeFile(folder.path() / name, "kept");
    }
    // Things of the right name that are no regular file of this store: left alone.
    fs::create_directory(folder.path() / "defaults.json.Folder");
    writeFile(folder.path() / "target", "kept");
    // Folder, Linked and Active are six letters each, so these names do match; only the kind of
    // entry, or the lock, can spare them.
    fs::create_symlink("target", folder.path() / "defaults.json.Linked");
    // A temporary whose writer still holds it is a save at work, not an abandoned one.
    writeFile(folder.path() / "defaults.json.Active", "{\"being\": ");
    const int writer = ::open((folder.path() / "defaults.json.Active").c_str(), O_RDONLY);
    ASSERT_GE(writer, 0);
    // A flock lock belongs to this one opening of the file, so another opening conflicts with it
    // even in the same process. It ends with the close, which is why the descriptor stays open
    // across the removal.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    removeAbandonedReplacements(file);
    ::close(writer);

    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"defaults.json", "defaults.json.Active",
                                     "defaults.json.Folder", "defaults.json.Linked", "target"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder.path()), expected);
    // Neither the link nor the file it points to may be touched.
    EXPECT_EQ(readFileContents(folder.path() / "target"), "kept");
}

}  // namespace
