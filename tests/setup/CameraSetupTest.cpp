/*
 * Tests the controller that turns the actions check, enable and disable into system extension
 * requests, and the callbacks of those requests into flags. The first tables and tests send the
 * callbacks by hand, with a simulated service that is told not to answer, so each event falls at
 * an exact point. Later tests let that service answer by itself through the main queue and call
 * settle to have the answers delivered. Throughout, a request stays in flight until a result, a
 * failure or a properties report ends it, and runs made meanwhile are ignored.
 */
#include "setup/CameraSetup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/setup/SetupFixture.h"

namespace holvane {

namespace {

using namespace std::chrono_literals;
using Action = CameraSetup::Action;
using Property = CameraSetup::Property;
using sysext::ExtensionProperties;
using sysext::ReplacementAction;
using sysext::Request;
using sysext::RequestResult;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* extension = SetupFixture::extension;
const std::string moveText = "Move Holvane Camera to /Applications, then open it from there.";

// The two trailing flags default to a plain installed copy, so rows spell them out only where they
// matter: copy("10", false, false, true) is a version 10 that still waits for approval.
ExtensionProperties copy(std::string version, bool enabled, bool uninstalling = false,
                         bool awaiting = false) {
    return ExtensionProperties{extension, std::move(version), enabled, uninstalling, awaiting};
}

// Drives the controller the way the platform would, one callback at a time, with a service
// that answers nothing by itself.
class Driver {
  public:
    // Version 10 is what the reported copies are compared with, so a copy of version 9 is out of
    // date. An empty optional stands for a bundle without a version.
    explicit Driver(std::optional<foundation::InfoDictionary::Value> version =
                        foundation::InfoDictionary::Value(std::string("10")))
        : fixture(SetupFixture::installedAt, std::move(version)) {
        // Switched off before the first action runs, so the callbacks a test sees are the ones it
        // sends.
        fixture.manager().setAnswering(false);
    }

    CameraSetup& setup() { return fixture.setup(); }
    // Reads the request in flight at the moment of the call, which is null while idle. A test that
    // needs a request after its end must fetch it beforehand.
    std::shared_ptr<Request> request() { return setup().requestInFlight(); }
    void run(Action action) { setup().run(action); }
    void approval() { setup().requestNeedsUserApproval(request()); }
    void report(std::vector<ExtensionProperties> copies) {
        setup().foundProperties(request(), copies);
    }
    void finish(RequestResult result) { setup().didFinishWithResult(request(), result); }
    void fail(sysext::Error error) { setup().didFailWithError(request(), error); }

    // Idle, with an enabled copy older than the application, a restart pending and an old
    // failure shown: every flag that an event may keep is set.
    void loaded() {
        // With the default application version 10, a reported enabled copy of version 9 sets both
        // enabled and needsUpdate.
        run(Action::check);
        report({copy("9", true)});
        // An activation that finishes only after a reboot sets needsRestart and leaves enabled and
        // needsUpdate as the report set them.
        run(Action::enable);
        finish(RequestResult::willCompleteAfterReboot);
        // A failed check adds the error text and touches none of the flags gathered so far, so it
        // has to come last: an accepted run would clear the text again.
        run(Action::check);
        fail({"Old failure.", "Elsewhere", 1});
        // needsUpdate is left out of this check because the report table also comes through here
        // with application versions for which version 9 is no older copy. A failing ASSERT leaves
        // only this method; the calling test goes on with the failure recorded.
        const SetupFlags flags = fixture.flags();
        ASSERT_TRUE(flags.enabled && flags.needsRestart && !flags.inFlight);
        ASSERT_EQ(flags.error, "Old failure. (Elsewhere 1)");
    }

    SetupFixture fixture;
};

// One step of the way to a row's event, or the event itself.
using Step = std::function<void(Driver&)>;

// The free functions give these steps the signature of Step, so a row can list them by name.
void loaded(Driver& d) {
    d.loaded();
}
void approval(Driver& d) {
    d.approval();
}
// An approval notice that names no request: it acts all the same.
void strayApproval(Driver& d) {
    // Sets needsApproval while idle, which loaded leaves unset, so that a row can show an accepted
    // run clearing it.
    d.setup().requestNeedsUserApproval(nullptr);
}
// Rows are built before any driver exists, so the action is captured by value and the driver
// arrives as an argument when the step runs.
Step runs(Action action) {
    return [action](Driver& d) { d.run(action); };
}
Step finishes(RequestResult result) {
    return [result](Driver& d) { d.finish(result); };
}
Step fails(sysext::Error error) {
    return [error](Driver& d) { d.fail(error); };
}

// One line of the state table. A fresh driver goes through the steps of before and then the event;
// expected is the complete state afterwards, not only what the event changes.
struct EventRow {
    // Becomes part of the test's name, so it has to be unique in its table and consist of letters,
    // digits and underscores.
    const char* name;
    std::vector<Step> before;
    Step event;
    SetupFlags expected;
};

// GoogleTest finds this overload through the row's namespace; without it a failing parameter would
// be printed as raw bytes.
void PrintTo(const EventRow& row, std::ostream* out) {
    *out << row.name;
}

class CameraSetupEvent : public testing::TestWithParam<EventRow> {};

TEST_P(CameraSetupEvent, ChangesExactlyTheFlagsOfItsRow) {
    Driver driver;
    for (const Step& step : GetParam().before) {
        step(driver);
    }
    GetParam().event(driver);
    // The flags are compared as one record, so a row also fails when its event disturbs a flag it
    // should have kept.
    EXPECT_EQ(driver.fixture.flags(), GetParam().expected);
    // Between events the action and the request are set together or not at all.
    EXPECT_EQ(driver.setup().action().has_value(), driver.setup().requestInFlight() != nullptr);
}

// The shape of a shown failure: the message, then the domain and the code in brackets, here from
// {"Old failure.", "Elsewhere", 1}.
const std::string oldError = "Old failure. (Elsewhere 1)";
constexpr auto none = std::nullopt;
constexpr auto completed = RequestResult::completed;
constexpr auto afterReboot = RequestResult::willCompleteAfterReboot;

// Expected flags: action, in flight, enabled, needsApproval, needsRestart, needsUpdate, error.
INSTANTIATE_TEST_SUITE_P(
    StateTable, CameraSetupEvent,
    testing::Values(EventRow{"RunWhileBusy",
                             {loaded, runs(Action::check), approval},
                             runs(Action::enable),
                             {Action::check, true, true, true, true, true, none}},
                    EventRow{"RunAcceptedCheck",
                             {loaded, strayApproval},
                             runs(Action::check),
                             {Action::check, true, true, false, true, true, none}},
                    EventRow{"RunAcceptedEnable",
                             {loaded, strayApproval},
                             runs(Action::enable),
                             {Action::enable, true, true, false, true, true, none}},
                    EventRow{"RunAcceptedDisable",
                             {loaded},
                             runs(Action::disable),
                             {Action::disable, true, true, false, true, true, none}},
                    EventRow{"ApprovalNotice",
                             {runs(Action::enable)},
                             approval,
                             {Action::enable, true, false, true, false, false, none}},
                    EventRow{"ApprovalNoticeKeepsTheRest",
                             {loaded, runs(Action::enable)},
                             approval,
                             {Action::enable, true, true, true, true, true, none}},
                    EventRow{"CompletionOfCheckKeepsEverything",
                             {loaded, runs(Action::check), approval},
                             finishes(completed),
                             {none, false, true, true, true, true, none}},
                    EventRow{"CompletionOfCheckAfterRebootSetsNoRestart",
                             {runs(Action::check)},
                             finishes(afterReboot),
                             {none, false, false, false, false, false, none}},
                    EventRow{"ActivationCompleted",
                             {runs(Action::enable), approval},
                             finishes(completed),
                             {none, false, true, false, false, false, none}},
                    EventRow{"ActivationCompletedClearsRestartAndUpdate",
                             {loaded, runs(Action::enable), approval},
                             finishes(completed),
                             {none, false, true, false, false, false, none}},
                    EventRow{"DeactivationCompleted",
                             {loaded, runs(Action::disable), approval},
                             finishes(completed),
                             {none, false, false, false, false, false, none}},
                    EventRow{"ActivationAfterRebootLeavesEnabledFalse",
                             {runs(Action::enable), approval},
                             finishes(afterReboot),
                             {none, false, false, false, true, false, none}},
                    EventRow{"DeactivationAfterRebootKeepsEnabledAndUpdate",
                             {loaded, runs(Action::disable), approval},
                             finishes(afterReboot),
                             {none, false, true, false, true, true, none}},
                    EventRow{"FailureKeepsInstalledState",
                             {loaded, runs(Action::enable), approval},
                             fails({"The request was canceled.", "SystemExtensionsErrorDomain", 3}),
                             {none, false, true, false, true, true,
                              "The request was canceled. (SystemExtensionsErrorDomain 3)"}},
                    EventRow{"FailureTextTakesAnyDomainAndCode",
                             {runs(Action::check)},
                             fails({"Boom.", "", -7}),
                             {none, false, false, false, false, false, "Boom. ( -7)"}},
                    EventRow{"LateCompletionAfterFailureIsIgnored",
                             {runs(Action::enable)},
                             [](Driver& d) {
                                 // Fetched before the failure, because afterwards the controller
                                 // has no request in flight to hand out.
                                 auto request = d.request();
                                 d.fail({"Old failure.", "Elsewhere", 1});
                                 // If this were acted on, enabled would turn true, as it does in
                                 // ActivationCompleted.
                                 d.setup().didFinishWithResult(request, completed);
                             },
                             {none, false, false, false, false, false, oldError}},
                    EventRow{"SecondReportOfTheSameRequestIsIgnored",
                             {runs(Action::check)},
                             [](Driver& d) {
                                 auto request = d.request();
                                 d.report({copy("10", true)});
                                 // The first report has already ended the request. Acting on this
                                 // empty one would set enabled back to false.
                                 d.setup().foundProperties(request, {});
                             },
                             {none, false, true, false, false, false, none}},
                    EventRow{"CallbacksOfAnEndedRequestLeaveTheNextAlone",
                             {runs(Action::check)},
                             [](Driver& d) {
                                 auto old = d.request();
                                 d.report({});
                                 d.run(Action::enable);
                                 // Each of these three would leave its own trace if it were
                                 // accepted: the report sets enabled, the result needsRestart and
                                 // the failure an error text. Each would also end the activation,
                                 // which must still be in flight.
                                 d.setup().foundProperties(old, {copy("10", true)});
                                 d.setup().didFinishWithResult(old, afterReboot);
                                 d.setup().didFailWithError(old, {"Late.", "Elsewhere", 2});
                             },
                             {Action::enable, true, false, false, false, false, none}},
                    EventRow{"CallbacksOfARequestNeverSubmittedAreIgnored",
                             {runs(Action::disable)},
                             [](Driver& d) {
                                 // Same kind and same extension as the request in flight, so only
                                 // the identity of the object can tell the two apart.
                                 auto stranger = Request::deactivationRequest(
                                     extension, dispatch::Queue::main());
                                 d.setup().didFinishWithResult(stranger, completed);
                                 d.setup().didFailWithError(stranger, {"Late.", "Elsewhere", 2});
                                 d.setup().foundProperties(stranger, {});
                                 // A null request is no match either while a real one is in
                                 // flight.
                                 d.setup().didFinishWithResult(nullptr, completed);
                             },
                             {Action::disable, true, false, false, false, false, none}},
                    EventRow{"CallbacksWhileIdleChangeNothing",
                             {loaded},
                             [](Driver& d) {
                                 // While idle the request in flight is null too, so a null request
                                 // equals it. A plain comparison of the two would let these
                                 // callbacks through; the controller must also know that nothing
                                 // is running.
                                 d.setup().foundProperties(nullptr, {});
                                 d.setup().didFinishWithResult(nullptr, completed);
                                 d.setup().didFailWithError(nullptr, {"Late.", "Elsewhere", 2});
                             },
                             {none, false, true, false, true, true, oldError}},
                    // The approval notice acts whatever request it names, an ended one included.
                    EventRow{"ApprovalNoticeOfAnEndedRequestStillActs",
                             {runs(Action::check)},
                             [](Driver& d) {
                                 auto old = d.request();
                                 // The empty report ends the check and leaves needsApproval false,
                                 // so the true expected below can only come from the notice that
                                 // follows.
                                 d.report({});
                                 d.setup().requestNeedsUserApproval(old);
                             },
                             {none, false, false, true, false, false, none}}),
    [](const testing::TestParamInfo<EventRow>& info) { return std::string(info.param.name); });

// One report delivered while a check is in flight: the application's version and the copies found
// go in, and the three flags that a report decides are expected back.
struct ReportRow {
    const char* name;
    // May be absent, or hold something other than text. Neither can be compared, so needsUpdate is
    // expected false whatever is installed, and the same goes for an empty text.
    std::optional<foundation::InfoDictionary::Value> applicationVersion;
    std::vector<ExtensionProperties> copies;
    bool enabled;
    bool needsApproval;
    bool needsUpdate;
};

void PrintTo(const ReportRow& row, std::ostream* out) {
    *out << row.name;
}

class CameraSetupReport : public testing::TestWithParam<ReportRow> {};

TEST_P(CameraSetupReport, SetsEnabledApprovalAndUpdateAndKeepsTheRest) {
    const ReportRow& row = GetParam();
    Driver driver(row.applicationVersion);
    // Starting from flags already set makes the rows show that a report also takes flags away: the
    // Empty row expects enabled to fall from true to false.
    driver.loaded();
    driver.run(Action::check);
    driver.report(row.copies);
    // The constant parts hold for every row. The report ends the request, the run before it
    // cleared the error, and needsRestart stays true because a report does not touch it.
    EXPECT_EQ(driver.fixture.flags(), (SetupFlags{none, false, row.enabled, row.needsApproval, true,
                                                  row.needsUpdate, none}));
}

using Value = foundation::InfoDictionary::Value;
const Value v10 = std::string("10");

// The first copy that is enabled and not being uninstalled decides. In FirstActiveCopyCounts the
// copy of version 1 is passed over as uninstalling, 9 is found older than 10 and an update is due,
// although a 10 follows. A waiting copy sets needsApproval only when no such active copy exists.
// Versions compare number by number, so 1.10 is newer than 1.9, where a comparison as text would
// say the opposite.
INSTANTIATE_TEST_SUITE_P(
    Reports, CameraSetupReport,
    testing::Values(
        ReportRow{"Empty", v10, {}, false, false, false},
        ReportRow{
            "AwaitingApprovalOnly", v10, {copy("10", false, false, true)}, false, true, false},
        ReportRow{"AwaitingApprovalBesideAnEnabledCopy",
                  v10,
                  {copy("11", false, false, true), copy("10", true)},
                  true,
                  false,
                  false},
        ReportRow{"EnabledButUninstalling", v10, {copy("1", true, true)}, false, false, false},
        ReportRow{"UninstallingBesideAwaiting",
                  v10,
                  {copy("1", true, true), copy("10", false, false, true)},
                  false,
                  true,
                  false},
        ReportRow{"DisabledCopy", v10, {copy("1", false)}, false, false, false},
        ReportRow{"Installed9Application10", v10, {copy("9", true)}, true, false, true},
        ReportRow{"Installed1_10Application1_9",
                  std::string("1.9"),
                  {copy("1.10", true)},
                  true,
                  false,
                  false},
        ReportRow{"Installed1_9Application1_10",
                  std::string("1.10"),
                  {copy("1.9", true)},
                  true,
                  false,
                  true},
        ReportRow{"EqualVersions", v10, {copy("10", true)}, true, false, false},
        ReportRow{"NewerInstalled", v10, {copy("11", true)}, true, false, false},
        ReportRow{"FirstActiveCopyCounts",
                  v10,
                  {copy("1", true, true), copy("9", true), copy("10", true)},
                  true,
                  false,
                  true},
        ReportRow{"LaterOlderCopyDoesNotCount",
                  v10,
                  {copy("10", true), copy("9", true)},
                  true,
                  false,
                  false},
        ReportRow{"NoApplicationVersion", none, {copy("1", true)}, true, false, false},
        ReportRow{
            "ApplicationVersionNotText", Value(int64_t{10}), {copy("1", true)}, true, false, false},
        ReportRow{
            "ApplicationVersionEmptyText", std::string(""), {copy("1", true)}, true, false, false}),
    [](const testing::TestParamInfo<ReportRow>& info) { return std::string(info.param.name); });

// One question whether an installed copy may be replaced, asked while the given action is in
// flight.
struct ReplacementRow {
    const char* name;
    // Empty for the row that asks while the controller is idle.
    std::optional<Action> action;
    std::string installed;
    std::string replacement;
    ReplacementAction expected;
};

void PrintTo(const ReplacementRow& row, std::ostream* out) {
    *out << row.name;
}

class CameraSetupReplacement : public testing::TestWithParam<ReplacementRow> {};

TEST_P(CameraSetupReplacement, ReplacesOnlyDuringEnableWithNoNewerCopyInstalled) {
    const ReplacementRow& row = GetParam();
    Driver driver;
    if (row.action) {
        driver.run(*row.action);
    }
    const SetupFlags before = driver.fixture.flags();
    // Asked by any request, the current one or another: the answer depends on the action.
    auto stranger = Request::activationRequest(extension, dispatch::Queue::main());
    // In the WhileIdle row driver.request() is null, so the question is put without a request
    // there as well.
    for (const auto& request : {driver.request(), stranger}) {
        // The installed copy is passed first and the one to take its place second; swapped, the
        // versions would be compared the wrong way round.
        EXPECT_EQ(driver.setup().actionForReplacingExtension(request, copy(row.installed, true),
                                                             copy(row.replacement, false)),
                  row.expected);
    }
    // Being asked is no event: the answer must leave the flags as they were.
    EXPECT_EQ(driver.fixture.flags(), before);
}

// Replacement is granted during enable when the installed version is not newer, equal versions
// included. Going from 1.9 to 1.10 is granted because 9 is less than 10, while text order would
// refuse it. The rows for check, disable and idle offer version 2 over version 1, so their refusal
// can only come from the action.
INSTANTIATE_TEST_SUITE_P(
    Versions, CameraSetupReplacement,
    testing::Values(
        ReplacementRow{"Older1_9", Action::enable, "1.9", "1.10", ReplacementAction::replace},
        ReplacementRow{"Older9", Action::enable, "9", "10", ReplacementAction::replace},
        ReplacementRow{"Equal", Action::enable, "1.10", "1.10", ReplacementAction::replace},
        ReplacementRow{"Newer", Action::enable, "2", "1", ReplacementAction::cancel},
        ReplacementRow{"Newer1_10", Action::enable, "1.10", "1.9", ReplacementAction::cancel},
        ReplacementRow{"DuringCheck", Action::check, "1", "2", ReplacementAction::cancel},
        ReplacementRow{"DuringDisable", Action::disable, "1", "2", ReplacementAction::cancel},
        ReplacementRow{"WhileIdle", none, "1", "2", ReplacementAction::cancel}),
    [](const testing::TestParamInfo<ReplacementRow>& info) {
        return std::string(info.param.name);
    });

// The parameter is the bundle's path and whether requests are submitted from there.
class CameraSetupLocation : public testing::TestWithParam<std::pair<std::string, bool>> {};

TEST_P(CameraSetupLocation, SubmitsOnlyFromTheFixedLocation) {
    const auto& [location, accepted] = GetParam();
    SetupFixture fixture(location);
    for (Action action : {Action::check, Action::enable, Action::disable}) {
        fixture.setup().run(action);
        if (accepted) {
            EXPECT_EQ(fixture.flags().action, action);
            // Lets the service's answer end the request; without it the next action would be
            // ignored as made while busy.
            fixture.settle();
        } else {
            // A refused run sets no action, not even for a moment that outlasts the call, and
            // leaves the move text as the only trace.
            EXPECT_EQ(fixture.flags(),
                      (SetupFlags{none, false, false, false, false, false, moveText}));
        }
    }
    // Counts over the whole loop: one submission for each of the three actions, or none.
    EXPECT_EQ(fixture.manager().submitted().size(), accepted ? 3u : 0u);
}

// Segments of one or two dots are resolved and a single trailing slash is forgiven, but doubled
// slashes, letter case and a trailing space count as differences. /Library/../Applications/Holvane
// Camera.app/x/.. is accepted because Library and x each fall to the dots after them, which leaves
// the fixed path. A bundle path followed by two dots comes out as /Applications and is refused.
INSTANTIATE_TEST_SUITE_P(
    Folders, CameraSetupLocation,
    testing::Values(std::pair{"/Applications/Holvane Camera.app", true},
                    std::pair{"/Applications/./Holvane Camera.app", true},
                    std::pair{"/Applications/Utilities/../Holvane Camera.app", true},
                    std::pair{"/Applications/Holvane Camera.app/", true},
                    std::pair{"/Applications/Holvane Camera.app/.", true},
                    std::pair{"/Applications//Holvane Camera.app", false},
                    std::pair{"//Applications/Holvane Camera.app", false},
                    std::pair{"/Applications/Holvane Camera.app//", false},
                    std::pair{"/Users/someone/Applications/Holvane Camera.app", false},
                    std::pair{"/Volumes/Disk/Applications/Holvane Camera.app", false},
                    std::pair{"/Applications/Utilities/Holvane Camera.app", false},
                    std::pair{"/Applications/Holvane Camera 2.app", false},
                    std::pair{"/Applications/Holvane Camera", false},
                    std::pair{"/Applications/Holvane Camera.app ", false},
                    std::pair{"/Applications/holvane camera.app", false},
                    std::pair{"/applications/Holvane Camera.app", false},
                    std::pair{"/APPLICATIONS/HOLVANE CAMERA.APP", false},
                    std::pair{"/Applications/Holvane Camera.app/Contents", false},
                    std::pair{"/Applications/Holvane Camera.app/..", false},
                    std::pair{"Applications/Holvane Camera.app", false},
                    std::pair{"/Library/../Applications/Holvane Camera.app/x/..", true},
                    std::pair{"", false}));

TEST(CameraSetup, WrongLocationKeepsWhatWasKnownAndRepeatsTheTestEachRun) {
    SetupFixture fixture("/opt/Holvane Camera.app");
    std::vector<Property> changes;
    auto observation = fixture.setup().observe([&](Property p) { changes.push_back(p); });
    // Starting runs the launch check, so with the two runs below the location is refused three
    // times.
    fixture.setup().start();
    fixture.setup().run(Action::enable);
    fixture.setup().run(Action::disable);
    EXPECT_TRUE(fixture.setup().started());
    EXPECT_EQ(fixture.setup().error(), moveText);
    // The move text is written every time but announced once.
    EXPECT_THAT(changes, ElementsAre(Property::started, Property::error));
    EXPECT_THAT(fixture.manager().submitted(), IsEmpty());
}

TEST(CameraSetup, AcceptedRunClearsAnEarlierFailure) {
    Driver driver;
    driver.run(Action::check);
    driver.fail({"Gone.", "Elsewhere", 4});
    driver.run(Action::check);
    // The second check is still in flight here, so it is the acceptance of the run that cleared
    // the text and not its outcome.
    EXPECT_EQ(driver.setup().error(), std::nullopt);
}

TEST(CameraSetup, RunWhileBusyKeepsTheRequestAndSubmitsNothingMore) {
    SetupFixture fixture;
    fixture.manager().setAnswering(false);
    fixture.setup().run(Action::check);
    auto request = fixture.setup().requestInFlight();
    std::vector<Property> changes;
    // Observed only from here on, so that the announcements of the first check are not in the
    // list.
    auto observation = fixture.setup().observe([&](Property p) { changes.push_back(p); });
    for (Action action : {Action::check, Action::enable, Action::disable}) {
        fixture.setup().run(action);
    }
    EXPECT_EQ(fixture.setup().requestInFlight(), request);
    EXPECT_THAT(changes, IsEmpty());
    // Exactly the first request has reached the service: the three later runs were dropped, not
    // queued.
    EXPECT_THAT(fixture.manager().submitted(), ElementsAre(request));
}

TEST(CameraSetup, RequestsNameTheExtensionAndTheMainQueueAndTheController) {
    SetupFixture fixture;
    fixture.manager().setAnswering(false);
    // Each action has its own kind of request; a check only asks for the properties of what is
    // installed.
    const std::vector<std::pair<Action, Request::Kind>> kinds = {
        {Action::check, Request::Kind::properties},
        {Action::enable, Request::Kind::activation},
        {Action::disable, Request::Kind::deactivation}};
    for (const auto& [action, kind] : kinds) {
        fixture.setup().run(action);
        auto request = fixture.setup().requestInFlight();
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->kind(), kind);
        EXPECT_EQ(request->identifier(), extension);
        EXPECT_EQ(request->queue(), dispatch::Queue::main());
        EXPECT_EQ(request->delegate(), fixture.setupPointer());
        EXPECT_EQ(fixture.manager().submitted().back(), request);
        // Ends the request so that the next round finds the controller idle. A check too can end
        // with a result, without any report.
        fixture.setup().didFinishWithResult(request, RequestResult::completed);
    }
}

TEST(CameraSetup, WritesAnnounceOnlyChangesInTheirOrder) {
    Driver driver;
    std::vector<Property> changes;
    auto observation = driver.setup().observe([&](Property p) { changes.push_back(p); });
    driver.run(Action::check);
    // The action is set before the request exists, and at the end they are cleared the other way
    // round. An observer of the first announcement must not count on a request.
    EXPECT_THAT(changes, ElementsAre(Property::action, Property::requestInFlight));
    changes.clear();
    driver.report({copy("9", true)});
    // The flags are written first and the action is cleared last, so an observer that sees the
    // action go finds everything else settled.
    EXPECT_THAT(changes, ElementsAre(Property::enabled, Property::needsUpdate,
                                     Property::requestInFlight, Property::action));
    changes.clear();
    // The same report again changes nothing but the request.
    driver.run(Action::check);
    driver.report({copy("9", true)});
    // Enabled and needsUpdate were written with the values they already had, which is not
    // announced.
    EXPECT_THAT(changes, ElementsAre(Property::action, Property::requestInFlight,
                                     Property::requestInFlight, Property::action));
    changes.clear();
    driver.run(Action::enable);
    driver.approval();
    driver.approval();
    driver.fail({"No.", "D", 1});
    // Two approval notices give one announcement. The failure then writes its text before it takes
    // needsApproval back and clears the request and the action.
    EXPECT_THAT(changes,
                ElementsAre(Property::action, Property::requestInFlight, Property::needsApproval,
                            Property::error, Property::needsApproval, Property::requestInFlight,
                            Property::action));
    changes.clear();
    // An equal error text is not announced again.
    driver.run(Action::enable);
    driver.fail({"No.", "D", 1});
    // The accepted run clears the text, between setting the action and the request, and the
    // failure writes it anew, so error shows up twice. needsApproval was false throughout and is
    // absent.
    EXPECT_THAT(changes, ElementsAre(Property::action, Property::error, Property::requestInFlight,
                                     Property::error, Property::requestInFlight, Property::action));
}

TEST(CameraSetup, ObserverThatEndsItsObservationIsNotToldAgain) {
    Driver driver;
    int told = 0;
    // Declared ahead of the callback, which captures it by reference in order to end it from
    // inside.
    CameraSetup::Observation observation;
    observation = driver.setup().observe([&](Property) {
        ++told;
        observation.end();
    });
    driver.run(Action::check);
    // A run announces two properties, the action and the request, so a count of one shows that the
    // second was held back even within the same run.
    EXPECT_EQ(told, 1);
}

TEST(CameraSetup, LaunchCheckRunsOnceAndReadsActivateExactly) {
    struct Case {
        std::vector<std::string> arguments;
        Request::Kind first;
    };
    // The argument counts at any position, the first included, but only when it matches as a
    // whole: other case, a single dash, an attached value or a leading space all leave the plain
    // check. An empty argument list gives the check as well.
    const std::vector<Case> cases = {
        {{"holvane-camera"}, Request::Kind::properties},
        {{"holvane-camera", "--activate"}, Request::Kind::activation},
        {{"holvane-camera", "-psn_0_1", "--activate", "x"}, Request::Kind::activation},
        {{"--activate"}, Request::Kind::activation},
        {{"holvane-camera", "--Activate", "-activate", "--activate=1", " --activate"},
         Request::Kind::properties},
        {{}, Request::Kind::properties},
    };
    for (const Case& c : cases) {
        // Each case needs a fixture of its own, because a controller performs its launch check
        // only once.
        SetupFixture fixture(SetupFixture::installedAt, Value(std::string("10")), c.arguments);
        fixture.manager().setAnswering(false);
        fixture.setup().start();
        // Fatal, because the next line reads the front of this list and must not do so when it is
        // empty.
        ASSERT_EQ(fixture.manager().submitted().size(), 1u);
        EXPECT_EQ(fixture.manager().submitted().front()->kind(), c.first)
            << testing::PrintToString(c.arguments);
        // The first request is ended before the second start. Were it still in flight, being busy
        // would explain the missing submission and the test would prove nothing about starting
        // twice.
        fixture.setup().didFinishWithResult(fixture.setup().requestInFlight(),
                                            RequestResult::completed);
        fixture.setup().start();
        EXPECT_EQ(fixture.manager().submitted().size(), 1u);
        EXPECT_TRUE(fixture.setup().started());
    }
}

TEST(CameraSetup, ActivateFromElsewhereSubmitsNothing) {
    SetupFixture fixture("/home/someone/Holvane Camera.app", Value(std::string("10")),
                         {"holvane-camera", "--activate"});
    fixture.setup().start();
    // Gives a request submitted by mistake the chance to be answered and to show in the flags.
    fixture.settle();
    EXPECT_THAT(fixture.manager().submitted(), IsEmpty());
    EXPECT_EQ(fixture.flags(), (SetupFlags{none, false, false, false, false, false, moveText}));
}

// With the simulated service answering on its own, through the main queue.

TEST(CameraSetupWithService, LaunchCheckThenUpdateReplacesTheOlderCopy) {
    SetupFixture fixture;
    fixture.manager().setInstalled({copy("9", true)});
    fixture.manager().setPackaged(copy("10", false));
    fixture.setup().start();
    // The action is set as soon as start returns, while the service's answer waits in the queue
    // until settle.
    EXPECT_EQ(fixture.flags().action, Action::check);
    fixture.settle();
    EXPECT_EQ(fixture.flags(), (SetupFlags{none, false, true, false, false, true, none}));

    fixture.setup().run(Action::enable);
    fixture.settle();
    // The service asked the controller before it replaced the older copy, and this is the answer
    // it was given.
    EXPECT_THAT(fixture.manager().replacementAnswers(), ElementsAre(ReplacementAction::replace));
    // The completed activation itself clears needsUpdate; no second check is needed.
    EXPECT_EQ(fixture.flags(), (SetupFlags{none, false, true, false, false, false, none}));
    EXPECT_THAT(fixture.manager().installed(), ElementsAre(copy("10", true)));
}

TEST(CameraSetupWithService, NewerInstalledCopyIsKeptAndTheCancelShown) {
    SetupFixture fixture;
    fixture.manager().setInstalled({copy("11", true)});
    fixture.manager().setPackaged(copy("10", false));
    fixture.setup().run(Action::enable);
    fixture.settle();
    EXPECT_THAT(fixture.manager().installed(), ElementsAre(copy("11", true)));
    // enabled is false although version 11 is installed and enabled. No check has run here, and a
    // failed activation tells the controller nothing about what is installed.
    EXPECT_EQ(fixture.flags(),
              (SetupFlags{none, false, false, false, false, false,
                          "The request was canceled. (SystemExtensionsErrorDomain 3)"}));
}

TEST(CameraSetupWithService, ActivationWaitsForApprovalThenEnables) {
    SetupFixture fixture;
    fixture.manager().setPackaged(copy("10", false));
    fixture.manager().setApprovalRequired(true);
    fixture.setup().run(Action::enable);
    fixture.settle();
    EXPECT_EQ(fixture.flags(), (SetupFlags{Action::enable, true, false, true, false, false, none}));
    // The controller has no time limit for the user's approval: an hour later the same activation
    // is still in progress.
    fixture.scheduler().advance(1h);
    EXPECT_EQ(fixture.flags().action, Action::enable);
    ASSERT_TRUE(fixture.manager().approve());
    fixture.settle();
    // Completion clears needsApproval together with the action.
    EXPECT_EQ(fixture.flags(), (SetupFlags{none, false, true, false, false, false, none}));
}

TEST(CameraSetupWithService, RestartPendingAfterActivationAndRemoval) {
    SetupFixture fixture;
    fixture.manager().setPackaged(copy("10", false));
    fixture.manager().setRestartRequired(true);
    fixture.setup().run(Action::enable);
    fixture.settle();
    // The activation is finished as a request, but enabled stays false until the restart has made
    // the copy active.
    EXPECT_EQ(fixture.flags(), (SetupFlags{none, false, false, false, true, false, none}));
    fixture.manager().restart();
    // Switched off so that the removal further down completes at once instead of asking for
    // another restart.
    fixture.manager().setRestartRequired(false);
    fixture.setup().run(Action::check);
    fixture.settle();
    // The check finds the copy enabled now, yet needsRestart stays true, because a report does not
    // clear it. The completed removal below does.
    EXPECT_EQ(fixture.flags(), (SetupFlags{none, false, true, false, true, false, none}));
    fixture.setup().run(Action::disable);
    fixture.settle();
    EXPECT_EQ(fixture.flags(), (SetupFlags{none, false, false, false, false, false, none}));
}

TEST(CameraSetupWithService, FailureThenLateAndRepeatedCallbacksChangeNothing) {
    SetupFixture fixture;
    fixture.manager().failNextRequest({"Not allowed.", "SystemExtensionsErrorDomain", 5});
    fixture.setup().run(Action::enable);
    fixture.settle();
    // Kept for two comparisons, so the state after the late callbacks is measured against the same
    // record as before them.
    const SetupFlags failed{
        none, false, false, false, false, false, "Not allowed. (SystemExtensionsErrorDomain 5)"};
    EXPECT_EQ(fixture.flags(), failed);
    auto old = fixture.manager().submitted().front();
    // All three name the request that has already failed. An accepted completion or report would
    // set enabled, and an accepted failure would put its own text in place of the first.
    fixture.manager().sendFinished(old, RequestResult::completed);
    fixture.manager().sendFoundProperties(old, {copy("10", true)});
    fixture.manager().sendFailed(old, {"Again.", "D", 9});
    fixture.settle();
    EXPECT_EQ(fixture.flags(), failed);
}

TEST(CameraSetupWithService, SilentServiceLeavesTheControllerBusy) {
    SetupFixture fixture;
    fixture.manager().setAnswering(false);
    fixture.setup().start();
    // A whole day passes without an answer, and the check stays in flight: nothing in the
    // controller gives up on a silent service.
    fixture.scheduler().advance(24h);
    EXPECT_EQ(fixture.flags(), (SetupFlags{Action::check, true, false, false, false, false, none}));
}

TEST(CameraSetupWithService, ControllerGoneBeforeTheAnswerIsNoProblem) {
    SetupFixture fixture;
    fixture.manager().setPackaged(copy("10", false));
    // A controller apart from the fixture's own, because the test has to drop the last reference
    // to it. Its request still goes to the fixture's manager.
    auto setup = CameraSetup::make(CameraSetup::Process{
        foundation::Bundle::make(SetupFixture::installedAt, {}), {"holvane-camera"}});
    setup->run(Action::enable);
    ASSERT_EQ(fixture.manager().submitted().size(), 1u);
    // The request holds its delegate weakly, so the service's hold on the request does not
    // keep the controller alive.
    std::weak_ptr<CameraSetup> weak = setup;
    // Dropped while the request is submitted but not yet answered; the answer comes only with
    // settle.
    setup.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(fixture.manager().submitted().front()->delegate(), nullptr);
    fixture.settle();
    // The service went on without anyone to tell.
    EXPECT_THAT(fixture.manager().installed(), ElementsAre(copy("10", true)));
}

#ifndef NDEBUG
TEST(CameraSetupDeathTest, CallsOffTheMainQueueAreRefused) {
    SetupFixture fixture;
    // Any queue other than the main one will do. The block is only stored here and runs when the
    // fixture settles.
    auto queue = dispatch::Queue::make("elsewhere", dispatch::QualityOfService::utility);
    queue->async([&] { fixture.setup().run(Action::check); });
    // EXPECT_DEATH evaluates settle in a child process, so the abort does not end this one. The
    // text has to appear in the message of the failed assertion, which is why the test exists only
    // in builds that keep assertions.
    EXPECT_DEATH(fixture.settle(), "isCurrent");
}
#endif

}  // namespace

}  // namespace holvane
