/*
 * Each test here sends whole requests through the systemd-backed extension service and compares
 * three things with what is expected: the lines the delegate recorded, the calls the mocked
 * service manager received and the files left under the home folder. Requests in one test build on
 * each other, since the installed copies and the unit file stay between runs. The mock's call list
 * also grows until it is cleared, so a test that checks calls clears it after its preparation.
 * Recorded lines and calls are mostly matched as complete, ordered lists, so an extra question or
 * call fails a test as surely as a missing one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/FileContents.h"
#include "platform/sysext/ErrorCode.h"
#include "tests/platform/sysext/linux/SystemdFixture.h"

namespace {

using sysext::ErrorCode;
using sysext::ReplacementAction;
using Kind = sysext::Request::Kind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* extension = SystemdFixture::identifier;
constexpr const char* unit = SystemdFixture::unit;

// The delegate's line for a failure carries only the numeric code. The text meant for the user and
// the error domain have to be checked through lastError().
std::string failed(ErrorCode code) {
    return "failed " + std::to_string(static_cast<int64_t>(code));
}

// Copies are written as identifier@version followed by +flags, with a space between copies. An
// empty list gives "found" with no trailing space, because the recorded line is compared exactly.
std::string found(const std::string& copies) {
    return copies.empty() ? "found" : "found " + copies;
}

// rest brings its own leading space: ("StopUnit", " replace") gives "StopUnit
// local.holvane.mac.camera.extension.service replace".
std::string calledWithUnit(const std::string& method, const std::string& rest = "") {
    return method + " " + unit + rest;
}

// GoogleTest builds a new object for each test, so every test starts with its own home folder,
// delegate and mock, and nothing installed by one is seen by another.
class SystemdManagerTest : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test sends requests to a
    // mock that did not come up.
    void SetUp() override { ASSERT_TRUE(fixture.mock.ready()); }

    // Activates version, expecting it to succeed; the service manager's calls are cleared.
    void enable(const std::string& version) {
        fixture.package(version);
        // Contains rather than ElementsAre, so that an activation that also asks about replacing a
        // copy would still pass here.
        ASSERT_THAT(fixture.run(Kind::activation), testing::Contains("finished"));
        fixture.mock.clearCalls();
    }

    SystemdFixture fixture;
};

TEST_F(SystemdManagerTest, ActivationCopiesWritesTheUnitAndStartsIt) {
    fixture.package("10");
    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre("finished"));
    // Nothing was installed before, so no StopUnit follows the first GetUnit. Reload comes before
    // enabling and starting so that the manager knows the new unit file, and the last GetUnit
    // looks at the service once its start job is over. The flags after the unit name are systemd's
    // runtime (false: the enablement lasts) and force (true: conflicting links are replaced).
    EXPECT_THAT(fixture.mock.calls(),
                ElementsAre("Subscribe", calledWithUnit("GetUnit"), "Reload",
                            "EnableUnitFiles [" + std::string(unit) + "] false true",
                            calledWithUnit("StartUnit", " replace"), calledWithUnit("GetUnit")));

    const auto program =
        fixture.copyFolder("10") / "Contents" / "MacOS" / "holvane-camera-extension";
    EXPECT_TRUE(std::filesystem::is_regular_file(program));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(fixture.copyFolder("10") / "Contents" / "Info.plist"));
    const std::string text = fixture.unitText();
    // The newlines at both ends pin the complete line, so an extra argument or a lost quote would
    // not match.
    EXPECT_THAT(text, HasSubstr("\nExecStart=\"" + program.string() + "\" \"--simulate\"\n"));
    EXPECT_THAT(text, HasSubstr("\nRestart=on-failure\n"));
    EXPECT_THAT(text, HasSubstr("\nWantedBy=default.target\n"));

    EXPECT_THAT(fixture.run(Kind::properties),
                ElementsAre(found(std::string(extension) + "@10+enabled")));
    EXPECT_TRUE(fixture.delegate->allOnQueue());
}

TEST_F(SystemdManagerTest, DeactivationStopsDisablesAndRemovesOnlyItsOwnFiles) {
    // Neighbours that belong to others: another unit and another extension's copies.
    const auto otherUnit = sysext::SystemdManager::unitFolder(fixture.dataHome) / "other.service";
    const auto otherCopy =
        sysext::SystemdManager::extensionFolder(fixture.dataHome, "local.other.extension") / "1";
    // The neighbours are made before enable, so they have to survive the activation as well as the
    // deactivation.
    std::filesystem::create_directories(otherUnit.parent_path());
    std::filesystem::create_directories(otherCopy);
    std::ofstream(otherUnit) << "[Service]\n";
    enable("10");

    EXPECT_THAT(fixture.run(Kind::deactivation), ElementsAre("finished"));
    // The stop comes before anything is disabled or removed. That order is what lets a failed stop
    // leave the service as it was, as FailedStopKeepsTheServiceAndItsFiles expects.
    EXPECT_THAT(
        fixture.mock.calls(),
        ElementsAre("Subscribe", calledWithUnit("GetUnit"), calledWithUnit("StopUnit", " replace"),
                    "DisableUnitFiles [" + std::string(unit) + "] false", "Reload"));
    EXPECT_FALSE(std::filesystem::exists(fixture.unitPath()));
    // The parent is the folder that holds all versions of this extension, so an empty leftover
    // folder would fail here too.
    EXPECT_FALSE(std::filesystem::exists(fixture.copyFolder("10").parent_path()));
    EXPECT_TRUE(std::filesystem::exists(otherUnit));
    EXPECT_TRUE(std::filesystem::exists(otherCopy));
    EXPECT_THAT(fixture.run(Kind::properties), ElementsAre(found("")));
}

TEST_F(SystemdManagerTest, ReportOfNothingInstalledAsksTheServiceManagerNothing) {
    EXPECT_THAT(fixture.run(Kind::properties), ElementsAre(found("")));
    // With no copy found there is no unit whose state matters, so neither GetUnit nor
    // GetUnitFileState is expected.
    EXPECT_THAT(fixture.mock.calls(), ElementsAre("Subscribe"));
    EXPECT_THAT(fixture.filesUnderHome(), IsEmpty());
}

TEST_F(SystemdManagerTest, AnotherInstalledVersionIsReplacedOnlyWhenTheDelegateSaysSo) {
    enable("9");
    const std::string unitBefore = fixture.unitText();
    fixture.package("10");

    fixture.delegate->setAnswer(ReplacementAction::cancel);
    EXPECT_THAT(fixture.run(Kind::activation),
                ElementsAre("replace 9 with 10", failed(ErrorCode::requestCanceled)));
    // A cancelled replacement has to leave the old version runnable: its copy and its unit text
    // are unchanged, and no part of the new copy exists.
    EXPECT_TRUE(std::filesystem::exists(fixture.copyFolder("9")));
    EXPECT_FALSE(std::filesystem::exists(fixture.copyFolder("10")));
    EXPECT_EQ(fixture.unitText(), unitBefore);

    fixture.delegate->setAnswer(ReplacementAction::replace);
    // Drops what the cancelled request called, so that the list below belongs to the replacement
    // alone.
    fixture.mock.clearCalls();
    // Compared with a first activation, three calls are added: GetUnitFileState and a GetUnit
    // ahead of the usual one, and StopUnit before the reload.
    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre("replace 9 with 10", "finished"));
    // The running copy is stopped before it is replaced.
    EXPECT_THAT(
        fixture.mock.calls(),
        ElementsAre("Subscribe", "GetUnitFileState " + std::string(unit), calledWithUnit("GetUnit"),
                    calledWithUnit("GetUnit"), calledWithUnit("StopUnit", " replace"), "Reload",
                    "EnableUnitFiles [" + std::string(unit) + "] false true",
                    calledWithUnit("StartUnit", " replace"), calledWithUnit("GetUnit")));
    EXPECT_FALSE(std::filesystem::exists(fixture.copyFolder("9")));
    EXPECT_THAT(fixture.unitText(), HasSubstr(fixture.copyFolder("10").string()));
    EXPECT_THAT(fixture.run(Kind::properties),
                ElementsAre(found(std::string(extension) + "@10+enabled")));
}

TEST_F(SystemdManagerTest, SameVersionIsReinstalledWithoutAQuestion) {
    enable("10");
    // Without its Info.plist the installed copy has no known version. That counts as different
    // from 10, so the delegate is asked, and the empty version leaves two spaces in "replace  with
    // 10". The delegate's default answer is to replace.
    std::filesystem::remove(fixture.copyFolder("10") / "Contents" / "Info.plist");
    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre("replace  with 10", "finished"));
    // The activation above made the copy whole again, so both versions now read 10 and no question
    // is recorded.
    fixture.package("10");
    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre("finished"));
    EXPECT_TRUE(std::filesystem::exists(fixture.copyFolder("10") / "Contents" / "Info.plist"));
}

TEST_F(SystemdManagerTest, JobsThatFailAreReportedWithWhatTheUserCanDo) {
    struct Case {
        const char* name;
        std::function<void(SystemdMock&)> script;
        std::vector<std::string> expected;
    };
    // The two cases fail at different points. In the first the start job itself ends as "failed".
    // In the second the job ends well but the service is not active afterwards, so the failure has
    // to come from the state read after the start, and its result and status end up in the text as
    // "(exit-code, status 2)".
    const std::vector<Case> cases = {
        {"start job fails",
         [](SystemdMock& mock) { mock.setStartResult("failed"); },
         {"its job ended as “failed”", "journalctl --user -u " + std::string(unit)}},
        {"program exits at once",
         [](SystemdMock& mock) { mock.setStateAfterStart("activating", "exit-code", 2); },
         {"stopped right after it started (exit-code, status 2)",
          "journalctl --user -u " + std::string(unit)}},
    };
    // Packaged once for all cases. The second case activates over the copy the first one left, and
    // as the version is the same, the failure stays the only recorded line.
    fixture.package("10");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(fixture.mock);
        EXPECT_THAT(fixture.run(Kind::activation), ElementsAre(failed(ErrorCode::unknown)));
        for (const std::string& part : c.expected) {
            EXPECT_THAT(fixture.delegate->lastError()->localizedDescription, HasSubstr(part));
        }
        EXPECT_EQ(fixture.delegate->lastError()->domain, sysext::errorDomain);
        // Whatever was installed is reported as it is: not enabled.
        EXPECT_THAT(fixture.run(Kind::properties),
                    ElementsAre(found(std::string(extension) + "@10")));
        // The mock is shared by all cases and each script sets only one of these, so without the
        // reset the first case's failed job would hide the second case's early exit.
        fixture.mock.setStartResult("done");
        fixture.mock.setStateAfterStart("active");
    }
}

TEST_F(SystemdManagerTest, FailedStopKeepsTheServiceAndItsFiles) {
    enable("10");
    // Only the stop job's result changes. The request has to end there, with the result quoted in
    // the user's text and both the unit file and the copy still in place.
    fixture.mock.setStopResult("canceled");
    EXPECT_THAT(fixture.run(Kind::deactivation), ElementsAre(failed(ErrorCode::unknown)));
    EXPECT_THAT(fixture.delegate->lastError()->localizedDescription, HasSubstr("“canceled”"));
    EXPECT_TRUE(std::filesystem::exists(fixture.unitPath()));
    EXPECT_TRUE(std::filesystem::exists(fixture.copyFolder("10")));
}

TEST_F(SystemdManagerTest, PendingStopJobReportsTheCopyAsUninstalling) {
    enable("10");
    // A job that is merely queued has not changed the unit yet, so "+uninstalling" is added to
    // "+enabled" instead of taking its place.
    fixture.mock.queueJob(unit, "stop");
    EXPECT_THAT(fixture.run(Kind::properties),
                ElementsAre(found(std::string(extension) + "@10+enabled+uninstalling")));
}

TEST_F(SystemdManagerTest, RequestsSubmittedTogetherAreAnsweredInOrder) {
    fixture.package("10");
    fixture.submit(Kind::properties);
    fixture.submit(Kind::activation);
    fixture.submit(Kind::properties);
    fixture.submit(Kind::deactivation);
    fixture.submit(Kind::properties);
    // Each of the five requests records one line when it ends. Fatal on a timeout, because the
    // list checked next would be incomplete.
    ASSERT_TRUE(fixture.delegate->waitForEnds(5));
    // The first report is empty although the bundle already carries version 10: reports cover
    // installed copies. The second sees the activation's result and the third the deactivation's,
    // which holds only if no request overtakes another.
    EXPECT_THAT(fixture.delegate->events(),
                ElementsAre(found(""), "finished", found(std::string(extension) + "@10+enabled"),
                            "finished", found("")));
    EXPECT_TRUE(fixture.delegate->allOnQueue());
}

TEST_F(SystemdManagerTest, DeactivatingWhatIsNotInstalledFails) {
    EXPECT_THAT(fixture.run(Kind::deactivation), ElementsAre(failed(ErrorCode::extensionNotFound)));
    // The missing copy is noticed before the service manager is asked about the unit, so nothing
    // is stopped, disabled or reloaded.
    EXPECT_THAT(fixture.mock.calls(), ElementsAre("Subscribe"));
}

TEST_F(SystemdManagerTest, ActivationWithoutAPackagedExtensionFails) {
    // The same code as for deactivating what is not installed, but here it is the application
    // bundle that has no extension to offer.
    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre(failed(ErrorCode::extensionNotFound)));
    EXPECT_THAT(fixture.filesUnderHome(), IsEmpty());
}

TEST_F(SystemdManagerTest, PackagedVersionsThatCannotNameAFolderAreRefused) {
    // The version becomes the name of the copy's folder. One such as "../../escape" would lead out
    // of the extension's folder, and an empty one would name that folder itself.
    for (const char* version : {"../../escape", "a/b", "", ".hidden", "1 2"}) {
        SCOPED_TRACE(version);
        fixture.package(version);
        EXPECT_THAT(fixture.run(Kind::activation),
                    ElementsAre(failed(ErrorCode::validationFailed)));
        EXPECT_FALSE(std::filesystem::exists(fixture.dataHome));
    }
}

TEST_F(SystemdManagerTest, IdentifiersThatCannotNameAUnitAreRefusedBeforeAnythingIsTouched) {
    fixture.package("10");
    for (const char* identifier :
         {"../../../etc/evil", "a/b", "", ".hidden", "-flag", "name with space", "x;rm -rf",
          "tab\tname", "plus+sign", "new\nline", "unit@template"}) {
        SCOPED_TRACE(identifier);
        // A report is refused like the two requests that change something, since the identifier is
        // checked for every kind.
        for (Kind kind : {Kind::properties, Kind::activation, Kind::deactivation}) {
            EXPECT_THAT(fixture.run(kind, identifier),
                        ElementsAre(failed(ErrorCode::validationFailed)));
        }
    }
    // Not even Subscribe was called, so the identifier is refused before the service manager is
    // contacted.
    EXPECT_THAT(fixture.mock.calls(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(fixture.dataHome));
}

TEST_F(SystemdManagerTest, DamagedInstalledCopiesAreReportedWithoutAVersion) {
    enable("10");
    const auto folder = fixture.copyFolder("10").parent_path();
    // One folder has no Info.plist and the other has one that breaks off in the middle, so neither
    // gives a version.
    std::filesystem::create_directories(folder / "missing" / "Contents");
    std::filesystem::create_directories(folder / "corrupt" / "Contents");
    std::ofstream(folder / "corrupt" / "Contents" / "Info.plist") << "<plist><dict><key>";
    // A link among the copies is no copy, and removing the copies leaves its target alone.
    const auto outside = fixture.home.path() / "outside";
    std::filesystem::create_directories(outside / "Contents");
    std::filesystem::create_directory_symlink(outside, folder / "linked");

    // Four entries lie in the folder but three are reported: 10 with its flag, then the two
    // damaged copies as a bare "identifier@". The link is left out.
    EXPECT_THAT(fixture.run(Kind::properties),
                ElementsAre(found(std::string(extension) + "@10+enabled " + extension + "@ " +
                                  extension + "@")));
    EXPECT_THAT(fixture.run(Kind::deactivation), ElementsAre("finished"));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(outside / "Contents"));
}

TEST_F(SystemdManagerTest, UnitEditedByHandRunsNoCopyUntilReenabled) {
    enable("10");
    std::string text = fixture.unitText();
    // If the quoted word were missing, find would give npos and replace would throw, so a change
    // in how the unit quotes its arguments fails the test here.
    text.replace(text.find("\"--simulate\""), std::string("\"--simulate\"").size(), "--other");
    std::ofstream(fixture.unitPath(), std::ios::trunc) << text;
    // The copy is still installed, but the unit's command is no longer the one an activation
    // writes, so "+enabled" is dropped.
    EXPECT_THAT(fixture.run(Kind::properties), ElementsAre(found(std::string(extension) + "@10")));

    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre("finished"));
    EXPECT_THAT(fixture.unitText(), HasSubstr("\"--simulate\""));
    EXPECT_THAT(fixture.run(Kind::properties),
                ElementsAre(found(std::string(extension) + "@10+enabled")));
}

TEST_F(SystemdManagerTest, UnitFileThatIsALinkIsReplacedNotFollowed) {
    const auto outside = fixture.home.path() / "outside.service";
    std::ofstream(outside) << "someone else's\n";
    std::filesystem::create_directories(fixture.unitPath().parent_path());
    // The link lies exactly where the activation writes its unit. Writing through it would
    // overwrite the file outside, which is compared at the end.
    std::filesystem::create_symlink(outside, fixture.unitPath());
    fixture.package("10");

    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre("finished"));
    EXPECT_FALSE(std::filesystem::is_symlink(fixture.unitPath()));
    EXPECT_EQ(foundation::readFileContents(outside).value_or(""), "someone else's\n");
}

TEST_F(SystemdManagerTest, DataFolderThatIsAFileFailsTheCopyAndChangesNothing) {
    std::filesystem::create_directories(fixture.dataHome);
    // A plain file now takes the place of a folder on the way to the copies, so the copy's folders
    // cannot be made.
    std::ofstream(fixture.dataHome / "holvane") << "not a folder\n";
    fixture.package("10");

    EXPECT_THAT(fixture.run(Kind::activation), ElementsAre(failed(ErrorCode::unknown)));
    const std::string description = fixture.delegate->lastError()->localizedDescription;
    EXPECT_THAT(
        description,
        HasSubstr("could not be copied to " +
                  sysext::SystemdManager::extensionFolder(fixture.dataHome, extension).string()));
    EXPECT_THAT(description, HasSubstr("Make sure that folder can be written."));
    // The copy fails after the first look at the unit and before the unit file is written, so no
    // Reload, EnableUnitFiles or StartUnit follows.
    EXPECT_THAT(fixture.mock.calls(), ElementsAre("Subscribe", calledWithUnit("GetUnit")));
    EXPECT_EQ(foundation::readFileContents(fixture.dataHome / "holvane").value_or(""),
              "not a folder\n");
    EXPECT_FALSE(std::filesystem::exists(fixture.unitPath()));
    EXPECT_THAT(fixture.run(Kind::properties), ElementsAre(found("")));
}

// A plain TEST, because SystemdManagerTest builds its fixture with the service manager present.
// Here the bus runs without one, and ready() has to be checked by the test itself.
TEST(SystemdManagerWithoutServiceManager, EveryRequestFailsSayingWhatIsMissing) {
    SystemdFixture fixture(SystemdMock::With::busOnly);
    ASSERT_TRUE(fixture.mock.ready());
    fixture.package("10");
    for (Kind kind : {Kind::properties, Kind::activation, Kind::deactivation}) {
        EXPECT_THAT(fixture.run(kind), ElementsAre(failed(ErrorCode::unknown)));
        EXPECT_THAT(fixture.delegate->lastError()->localizedDescription,
                    HasSubstr("no systemd user manager answers on the session bus"));
    }
    // The activation is among the refused requests too, so the service manager is found missing
    // before anything is copied.
    EXPECT_FALSE(std::filesystem::exists(fixture.dataHome));
}

}  // namespace
