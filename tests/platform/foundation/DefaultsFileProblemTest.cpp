// What the defaults file store says about a file it cannot take whole or cannot write: one line
// that names the file and what was wrong, and nothing for a file that is fine or missing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/linux/FileUserDefaults.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using foundation::FileUserDefaults;
using testing::HasSubstr;

// Gives each test a folder of its own and a path inside it. Nothing exists at that path until
// write is called, which is what the test of a missing file relies on.
class DefaultsFileProblemTest : public testing::Test {
  protected:
    // Replaces whatever an earlier case left. The stream is a temporary, closed at the end of its
    // statement, so the contents are on file before a store opens it.
    void write(const std::string& contents) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }

    TemporaryFolder folder;
    // Must stay below folder: members are initialised in order of declaration, and this one reads
    // the folder's path.
    fs::path file = folder.path() / "holvane-camera" / "defaults.json";
};

TEST_F(DefaultsFileProblemTest, ABrokenFileIsNamedWithWhatIsWrong) {
    struct Case {
        const char* name;
        std::string contents;
        // What the line says after the file's name; none for a file taken whole.
        std::optional<std::string> says;
        // How many of the five keys probed below are present after loading.
        size_t valuesKept;
    };
    // A file that is no JSON object yields no values at all, while a bad value inside an object
    // costs only itself: with null beside "other": 1, the 1 is kept. In the mixed case all four
    // values are refused, 256 being too large for a byte. The line names three keys in sorted
    // order, a, b and c, and counts camera.output.v1 as the one more.
    const std::vector<Case> cases = {
        {"fine", R"({"camera.output.v1": "1:0:1280:720:60000"})", std::nullopt, 1},
        {"empty object", "{}", std::nullopt, 0},
        {"not JSON", "{\"camera.output.v1\": ", "is not JSON (", 0},
        {"cut short", R"({"camera.output.v1": "1:0:1280:720:6)", "is not JSON (", 0},
        {"an array", R"(["1:0:1280:720:60000"])", "holds no JSON object but array", 0},
        {"a text", R"("1:0:1280:720:60000")", "holds no JSON object but string", 0},
        {"null kept out", R"({"camera.output.v1": null, "other": 1})",
         "holds values of a kind this store never writes under camera.output.v1", 1},
        {"an object that is no data",
         R"({"camera.output.v1": {"width": 1280}, "a": [1], "b": {"data": [256]}, "c": null})",
         "under a, b, c and 1 more", 0},
        {"empty", "", "is not JSON (", 0},
    };
    for (const auto& [name, contents, says, valuesKept] : cases) {
        SCOPED_TRACE(name);
        write(contents);
        // A new store for each case, because the file is read and judged when the store is built.
        FileUserDefaults defaults{file};
        const auto problem = defaults.loadProblem();
        if (!says) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            // Has to be an ASSERT, since the lines after it dereference the problem.
            ASSERT_TRUE(problem);
            EXPECT_THAT(*problem, testing::StartsWith(file.string() + " "));
            EXPECT_THAT(*problem, HasSubstr(*says));
            EXPECT_EQ(problem->find('\n'), std::string::npos) << "more than one line";
        }
        size_t kept = 0;
        // Asks for every key used anywhere in the table, so a value kept by mistake raises the
        // count as surely as a lost one lowers it.
        for (const auto* key : {"camera.output.v1", "other", "a", "b", "c"}) {
            kept += defaults.objectForKey(key).has_value() ? 1 : 0;
        }
        EXPECT_EQ(kept, valuesKept);
    }
}

TEST_F(DefaultsFileProblemTest, AMissingFileIsNoProblem) {
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.loadProblem(), std::nullopt);
}

TEST_F(DefaultsFileProblemTest, ParserMessagesStayOnOneLineOfPrintableText) {
    // The parser quotes what it last read; a control byte from the file must not reach the log.
    write("{\"a\": \x01\n\x1b[2J");
    FileUserDefaults defaults{file};
    const auto problem = defaults.loadProblem();
    ASSERT_TRUE(problem);
    for (char c : *problem) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and fail
        // although they are no control bytes. The bound also rules out the newline, which keeps
        // the message on one line.
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << *problem;
    }
}

TEST_F(DefaultsFileProblemTest, AFolderInThePlaceOfTheFileIsSaidOnLoadAndOnEveryWrite) {
    // Creates a folder at the file's own path, so loading and writing both run into it.
    fs::create_directories(file);
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.loadProblem(), file.string() + " is a folder, not a file");

    std::vector<std::string> reports;
    defaults.setWriteReport([&](const std::string& line) { reports.push_back(line); });
    // The result does not speak for the file: it is true here although the write fails, which only
    // lastWriteSucceeded and the report tell.
    EXPECT_TRUE(defaults.setObject("camera.output.v1", std::string("1:0:1280:720:60000")));
    // The value holds in this process although the file did not take it.
    EXPECT_EQ(defaults.objectForKey("camera.output.v1"),
              foundation::DefaultsValue(std::string("1:0:1280:720:60000")));
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], HasSubstr("camera.output.v1 could not be stored in " + file.string() +
                                      " (it is a folder)"));

    defaults.removeObject("camera.output.v1");
    // Removing a key writes the file as well, so it fails the same way and adds a second report to
    // the first.
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(DefaultsFileProblemTest, AWritableFileReportsNothing) {
    std::vector<std::string> reports;
    FileUserDefaults defaults{file};
    defaults.setWriteReport([&](const std::string& line) { reports.push_back(line); });
    EXPECT_TRUE(defaults.setObject("camera.output.v1", std::string("1:0:1280:720:60000")));
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    EXPECT_THAT(reports, testing::IsEmpty());
}

TEST_F(DefaultsFileProblemTest, AFileOverTheSizeLimitIsSaidWithTheLimit) {
    // Valid JSON, so that only the size can be what is said.
    write("{\"a\": \"" + std::string(FileUserDefaults::maximumFileSize, 'x') + "\"}");
    FileUserDefaults defaults{file};
    // The text around the filler adds nine bytes, so the file is just over the limit.
    EXPECT_EQ(defaults.loadProblem(), file.string() + " is larger than " +
                                          std::to_string(FileUserDefaults::maximumFileSize) +
                                          " bytes, which no store of these settings is");
    // A file that is too large is refused whole; not even its well-formed key is taken.
    EXPECT_FALSE(defaults.objectForKey("a"));
}

TEST_F(DefaultsFileProblemTest, AnUnreadableFileIsSaid) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads a file whatever its permissions";
    }
    write("{}");
    // The owner loses access too, so opening the file fails for the user running the test. The
    // folder can still be cleared afterwards, since deleting a file needs rights on the folder,
    // not on the file.
    fs::permissions(file, fs::perms::none);
    FileUserDefaults defaults{file};
    EXPECT_EQ(defaults.loadProblem(), file.string() + " cannot be read");
}

}  // namespace
