#include "platform/foundation/FileContents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using foundation::FileReadFailure;
using foundation::readFileContents;

void writeFile(const fs::path& file, const std::string& contents) {
    std::ofstream{file, std::ios::binary} << contents;
}

TEST(FileContents, ReadsEveryByteOfARegularFile) {
    const TemporaryFolder folder;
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

}  // namespace
