#include "platform/sysext/linux/UnitFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/FileContents.h"
#include "platform/sysext/ErrorCode.h"
#include "tests/platform/sysext/linux/SystemdFixture.h"
#include "tests/support/systemd/ChildProcess.h"

namespace {

using Kind = sysext::Request::Kind;
using testing::ElementsAre;

struct ToolResult {
    int status = -1;
    std::string output;
};

ToolResult runTool(const std::vector<std::string>& command, const std::filesystem::path& log) {
    std::filesystem::remove(log);
    const int status = runLogged(command, log);
    return {status, foundation::readFileContents(log).value_or("")};
}

TEST(UnitFile, NameComesFromSafeIdentifiersOnly) {
    EXPECT_EQ(sysext::UnitFile::nameFor("local.holvane.mac.camera.extension"),
              "local.holvane.mac.camera.extension.service");
    EXPECT_EQ(sysext::UnitFile::nameFor("A-b.9"), "A-b.9.service");
    for (const char* identifier : {"", ".", "..", "../x", "a/b", "-a", ".a", "a b", "a+b", "a@b",
                                   "a\\b", "a%b", "a$b", "a\nb", "\xc3\xa9"}) {
        EXPECT_EQ(sysext::UnitFile::nameFor(identifier), std::nullopt) << identifier;
    }
    EXPECT_EQ(sysext::UnitFile::nameFor(std::string(129, 'a')), std::nullopt);
}

TEST(UnitFile, CommandWordsAreQuotedSoNothingIsExpanded) {
    const sysext::UnitFile unit{
        "d", "/home/a b/%h/$HOME/\xc3\xa9", {"--simulate", "$HOME%h \"q\" back\\slash\nline"}};
    EXPECT_EQ(unit.execStart(),
              "ExecStart=\"/home/a b/%%h/$HOME/\xc3\xa9\" \"--simulate\" "
              "\"$$HOME%%h \\\"q\\\" back\\\\slash\\x0aline\"");
}

TEST(UnitFile, ProgramPathsTheServiceManagerRefusesAreKnown) {
    EXPECT_TRUE(sysext::UnitFile::canRunFrom("/home/a b/%h/$HOME/\xc3\xa9/program"));
    for (const char* path : {"/a\"b/program", "/a'b/program", "/a\\b/program", "/a\nb/program",
                             "/a\x7f"
                             "b/program"}) {
        EXPECT_FALSE(sysext::UnitFile::canRunFrom(path)) << path;
    }
}

// The service manager's own checker accepts the unit an activation writes, also when the data
// folder's path holds what a unit file would otherwise read as placeholders or variables: the
// checker finds the program at the path it reads back.
TEST(UnitFile, WrittenUnitPassesSystemdAnalyzeVerify) {
    SystemdFixture fixture(SystemdMock::With::serviceManager, "data home %h $HOME \xc3\xa9");
    ASSERT_TRUE(fixture.mock.ready());
    fixture.package("10");
    ASSERT_THAT(fixture.run(Kind::activation), ElementsAre("finished"));

    // Without a user manager running, the checker still needs a runtime folder of its own.
    const auto runtime = fixture.home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto verify = [&](const std::filesystem::path& unit) {
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        const std::optional<std::string> kept =
            previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ToolResult result = runTool({"/usr/bin/systemd-analyze", "--user", "verify", unit.string()},
                                    fixture.home.path() / "verify.log");
        if (kept) {
            ::setenv("XDG_RUNTIME_DIR", kept->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        return result;
    };
    const ToolResult verified = verify(fixture.unitPath());
    EXPECT_EQ(verified.status, 0) << verified.output;
    // It warns about settings it ignores without failing: there must be none.
    EXPECT_EQ(verified.output, "");

    // And the same checker does fail a unit whose program is not where the line says.
    std::string text = fixture.unitText();
    text.replace(text.find("%%h"), 3, "%h");
    const auto broken = fixture.home.path() / "broken.service";
    std::ofstream(broken) << text;
    const ToolResult refused = verify(broken);
    EXPECT_NE(refused.status, 0) << refused.output;
}

}  // namespace

TEST(UnitFile, DataFolderTheServiceManagerCannotRunFromFailsBeforeAnythingIsWritten) {
    SystemdFixture fixture(SystemdMock::With::serviceManager, "data \"quoted\"");
    ASSERT_TRUE(fixture.mock.ready());
    fixture.package("10");
    EXPECT_THAT(fixture.run(Kind::activation),
                ElementsAre("failed " + std::to_string(static_cast<int64_t>(
                                            sysext::ErrorCode::validationFailed))));
    EXPECT_THAT(fixture.delegate->lastError()->localizedDescription,
                testing::HasSubstr("Set XDG_DATA_HOME to a folder without them"));
    EXPECT_FALSE(std::filesystem::exists(fixture.dataHome));
}
