#include "platform/sysext/linux/UnitFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/sysext/ErrorCode.h"
#include "tests/platform/sysext/linux/SystemdFixture.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/systemd/ChildProcess.h"

namespace {

using Kind = sysext::Request::Kind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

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
        "d", "/home/a b/%h/$HOME/\xc3\xa9", {"--simulate", "$HOME%h \"q\" back\\slash\nline"}, "d"};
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

// The one folder the unit lets the extension write is a single folder under the configuration
// folder, or none: a name that climbs out, nests or breaks the line allows nothing.
TEST(UnitFile, DefaultsFolderIsOneFolderOrNone) {
    const auto line = [](const std::string& folder) {
        const std::string text = sysext::UnitFile{"d", "/p", {}, folder}.text();
        const auto at = text.find("\nConfigurationDirectory=");
        return at == std::string::npos ? std::string("(none)")
                                       : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(line("local.holvane.mac.camera.extension"),
              "ConfigurationDirectory=local.holvane.mac.camera.extension");
    for (const char* folder : {"", ".", "..", "../x", "a/b", "/abs", "a b", "%h", "a\nb", "-a"}) {
        EXPECT_EQ(line(folder), "ConfigurationDirectory=") << folder;
    }
}

// systemd-analyze as a user's manager would run it. Without a user manager running, it still
// needs a runtime folder of its own.
ToolResult analyze(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                   bool user = true) {
    const auto runtime = folder / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // Given to the tool alone: this process's environment stays as its threads read it.
    std::vector<std::string> command{"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "/usr/bin/systemd-analyze"};
    if (user) {
        command.emplace_back("--user");
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runTool(command, folder / "analyze.log");
}

// The overall exposure that `systemd-analyze security` gives a unit file, scored on its own, as
// a user's unit or as a system service.
std::optional<double> exposure(const std::filesystem::path& unit,
                               const std::filesystem::path& folder, bool user) {
    const ToolResult scored = analyze({"security", "--offline=true", unit.string()}, folder, user);
    const std::string marker = "Overall exposure level for " + unit.filename().string() + ": ";
    const auto at = scored.output.find(marker);
    if (scored.status != 0 || at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtod(scored.output.c_str() + at + marker.size(), nullptr);
}

// The service manager's own checker accepts the unit an activation writes, also when the data
// folder's path holds what a unit file would otherwise read as placeholders or variables: the
// checker finds the program at the path it reads back.
TEST(UnitFile, WrittenUnitPassesSystemdAnalyzeVerify) {
    SystemdFixture fixture(SystemdMock::With::serviceManager, "data home %h $HOME \xc3\xa9");
    ASSERT_TRUE(fixture.mock.ready());
    fixture.package("10");
    ASSERT_THAT(fixture.run(Kind::activation), ElementsAre("finished"));

    const ToolResult verified =
        analyze({"verify", fixture.unitPath().string()}, fixture.home.path());
    EXPECT_EQ(verified.status, 0) << verified.output;
    // It warns about settings it ignores or cannot parse without failing: there must be none.
    EXPECT_EQ(verified.output, "");

    // And the same checker does fail a unit whose program is not where the line says.
    std::string text = fixture.unitText();
    text.replace(text.find("%%h"), 3, "%h");
    const auto broken = fixture.home.path() / "broken.service";
    std::ofstream(broken) << text;
    const ToolResult refused = analyze({"verify", broken.string()}, fixture.home.path());
    EXPECT_NE(refused.status, 0) << refused.output;
}

// Where a user may not make user namespaces, a user's manager would fail a unit that asks for
// one: the unit then leaves out what needs one, and keeps what the manager applies without it.
TEST(UnitFile, WithoutUserNamespacesKeepsWhatAppliesWithoutThem) {
    TemporaryFolder folder("holvane-unit");
    sysext::UnitFile unit{"d", "/usr/bin/true", {}, "local.holvane.mac.camera.extension"};
    unit.userNamespaces = false;
    const std::string text = unit.text();
    for (const char* setting :
         {"PrivateUsers=", "ProtectSystem=", "ProtectHome=", "PrivateTmp=", "ReadOnlyPaths=",
          "ProtectKernelTunables=", "CapabilityBoundingSet="}) {
        std::string start = "\n";
        start += setting;
        EXPECT_THAT(text, Not(HasSubstr(start))) << setting;
    }
    for (const char* line : {"NoNewPrivileges=yes", "RestrictAddressFamilies=AF_UNIX AF_NETLINK",
                             "SystemCallFilter=@system-service", "MemoryDenyWriteExecute=yes",
                             "ConfigurationDirectory=local.holvane.mac.camera.extension"}) {
        std::string whole = "\n";
        whole.append(line).append("\n");
        EXPECT_THAT(text, HasSubstr(whole)) << line;
    }
    const auto path = folder.path() / "plain.service";
    std::ofstream(path) << text;
    const ToolResult verified = analyze({"verify", path.string()}, folder.path());
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, "");
}

// The README records these figures: the written unit's exposure, and that of the same service
// with no confinement at all, scored as a user's unit and as a system service (where a manager
// keeps services' keyrings apart by default), and the unit's where no user namespace can be had.
TEST(UnitFile, WrittenUnitIsExposedNoMoreThanRecorded) {
    struct Recorded {
        bool user;
        double written;
        double unconfined;
    };
    SystemdFixture fixture;
    ASSERT_TRUE(fixture.mock.ready());
    fixture.package("10");
    ASSERT_THAT(fixture.run(Kind::activation), ElementsAre("finished"));
    const std::string text = fixture.unitText();
    const auto bare = fixture.home.path() / "bare.service";
    // The unit as it was before it was confined: everything between the restart rule and the
    // install section left out.
    const std::string restart = "\nRestart=on-failure\n";
    std::ofstream(bare) << text.substr(0, text.find(restart) + restart.size())
                        << text.substr(text.find("\n[Install]\n"));

    for (const Recorded& recorded : {Recorded{true, 1.7, 9.8}, Recorded{false, 1.7, 9.6}}) {
        const auto written = exposure(fixture.unitPath(), fixture.home.path(), recorded.user);
        ASSERT_TRUE(written) << analyze({"security", "--offline=true", fixture.unitPath().string()},
                                        fixture.home.path(), recorded.user)
                                    .output;
        EXPECT_LE(*written, recorded.written) << (recorded.user ? "user" : "system");
        EXPECT_EQ(exposure(bare, fixture.home.path(), recorded.user), recorded.unconfined)
            << (recorded.user ? "user" : "system");
    }

    // Where user namespaces are forbidden, the unit keeps what applies without them.
    sysext::UnitFile plain{"d", "/usr/bin/true", {}, "local.holvane.mac.camera.extension"};
    plain.userNamespaces = false;
    const auto withoutNamespaces = fixture.home.path() / "without-namespaces.service";
    std::ofstream(withoutNamespaces) << plain.text();
    const auto scored = exposure(withoutNamespaces, fixture.home.path(), true);
    ASSERT_TRUE(scored);
    EXPECT_LE(*scored, 5.9);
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
