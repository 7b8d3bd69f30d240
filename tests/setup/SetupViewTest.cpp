/*
 * Checks what the setup view shows for each controller state and what pressing its controls does.
 * A Scene holds a controller whose manager gives no answers by itself, so a test starts an action
 * and then plays the service's reply by calling the controller's callbacks with the request in
 * flight. The parameterised test compares the whole content for a table of states, with the button
 * row flattened to one string. The remaining tests press controls and watch the submitted
 * requests, the two callback counters and the change announcements.
 */
#include "setup/SetupView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/setup/SetupFixture.h"

namespace holvane {

namespace {

using Action = CameraSetup::Action;
using ControlId = SetupView::ControlId;
using Symbol = SetupView::Symbol;
using sysext::ExtensionProperties;
using sysext::RequestResult;
using testing::ElementsAre;
using testing::IsEmpty;

// The expected texts are written out here in full, so a change of wording in the view has to be
// repeated here.
const std::string usageText =
    "Choose the resolution and frame rate in Holvane, then select **Holvane Camera** in your "
    "video app. Restart video there to pick up a new format.";
const std::string usageNote =
    "Only apps using Holvane Camera receive this stream. The extension uses the BRIO on demand, "
    "without a microphone or recording. Keep this app in Applications.";
const std::string approvalText =
    "In System Settings, open General \u2192 Login Items & Extensions \u2192 Camera Extensions. "
    "Enable Holvane Camera and keep this window open until macOS finishes.";
const std::string moveText = "Move Holvane Camera to /Applications, then open it from there.";

// Describes one installed copy under the fixture's extension identifier, which leaves the version,
// enabled and awaiting values for a test to vary.
ExtensionProperties copy(std::string version, bool enabled, bool awaiting = false) {
    return ExtensionProperties{SetupFixture::extension, std::move(version), enabled, false,
                               awaiting};
}

// A controller driven by hand and the view of it, with what the view's actions did.
struct Scene {
    explicit Scene(std::string location = SetupFixture::installedAt) : fixture(location) {
        // With automatic answers off, a request stays in flight until the test finishes or fails
        // it, which lets the busy states be inspected.
        fixture.manager().setAnswering(false);
    }

    CameraSetup& setup() { return fixture.setup(); }
    // This is null when no request is in flight, so report, finish and fail belong after an action
    // that has submitted one.
    std::shared_ptr<sysext::Request> request() { return setup().requestInFlight(); }
    void report(std::vector<ExtensionProperties> copies) {
        setup().foundProperties(request(), copies);
    }
    void finish(RequestResult result) { setup().didFinishWithResult(request(), result); }
    void fail() { setup().didFailWithError(request(), {"It broke.", "Elsewhere", 2}); }
    // The reported version "10" equals the fixture's default application version, so no update is
    // offered and the headline reads "Camera extension enabled". The check is answered, so the
    // controller is idle again afterwards.
    void enabledAndCurrent() {
        setup().run(Action::check);
        report({copy("10", true)});
    }
    // Version "9" is behind the application's "10", which yields "Update available" and the Update
    // Extension button. One request has been submitted by the time this returns.
    void enabledAndOlder() {
        setup().run(Action::check);
        report({copy("9", true)});
    }

    SetupFixture fixture;
    int dismissed = 0;
    int settingsOpened = 0;
    // Declared last because its initialiser reads the fixture. The callbacks capture this Scene's
    // address to reach the counters, so a Scene must stay where it was constructed.
    SetupView view{fixture.setupPointer(), [this] { ++dismissed; }, [this] { ++settingsOpened; }};
};

// The button row as one line: "spinner | Disable…(off) | Close, Enable Extension*", where "*"
// marks the default button and "(off)" an inactive one.
std::string row(const SetupView::ButtonRow& buttons) {
    auto name = [](const SetupView::Control& control) {
        return control.title + (control.isDefault ? "*" : "") + (control.isEnabled ? "" : "(off)");
    };
    std::vector<std::string> parts;
    if (buttons.showsSpinner) {
        parts.push_back("spinner");
    }
    // The disable button is optional and stands apart from the trailing ones. When it is absent
    // the line has no part for it, not an empty one.
    if (buttons.disable) {
        parts.push_back(name(*buttons.disable));
    }
    std::string trailing;
    // The trailing buttons are joined with commas into a single part before the parts are joined
    // with bars. For an enabled but older copy the parts are "Disable…" and "Close, Update
    // Extension*", giving "Disable… | Close, Update Extension*".
    for (const auto& control : buttons.trailing) {
        trailing += (trailing.empty() ? "" : ", ") + name(control);
    }
    if (!trailing.empty()) {
        parts.push_back(trailing);
    }
    std::string line;
    for (const auto& part : parts) {
        line += (line.empty() ? "" : " | ") + part;
    }
    return line;
}

// One expected screen: reach brings a fresh Scene into the state, and the fields after it say what
// the view must then show. The buttons field uses the notation of row(), and location comes last
// with a default so that rows can leave it out.
struct StateRow {
    const char* name;
    std::function<void(Scene&)> reach;
    Symbol icon;
    std::string headline;
    // True expects the approval text with the System Settings button and no note; false expects
    // the usage text with its note and no button.
    bool approvalGuidance;
    std::optional<std::string> error;
    std::string buttons;
    // Where the application runs from.
    const char* location = SetupFixture::installedAt;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of a raw dump of the struct.
void PrintTo(const StateRow& state, std::ostream* out) {
    *out << state.name;
}

class SetupViewState : public testing::TestWithParam<StateRow> {};

TEST_P(SetupViewState, ShowsItsIconHeadlineGuidanceAndButtons) {
    const StateRow& state = GetParam();
    Scene scene(state.location);
    state.reach(scene);
    // The content is taken once, after the state is reached, so the expectations below all
    // describe the same moment.
    const SetupView::Content content = scene.view.content();
    EXPECT_EQ(content.icon, state.icon);
    EXPECT_EQ(content.title, "Holvane Camera");
    EXPECT_EQ(content.headline, state.headline);
    EXPECT_EQ(content.error, state.error);
    if (state.approvalGuidance) {
        EXPECT_EQ(content.guidance,
                  (SetupView::Guidance{approvalText,
                                       SetupView::Control{ControlId::openSystemSettings,
                                                          "Open System Settings\u2026"},
                                       std::nullopt}));
    } else {
        EXPECT_EQ(content.guidance, (SetupView::Guidance{usageText, std::nullopt, usageNote}));
    }
    EXPECT_EQ(row(content.buttons), state.buttons);
    // The rows drive the controller and press nothing in the view, so no confirmation dialog may
    // be open.
    EXPECT_EQ(content.confirmation, std::nullopt);
}

// Shared by the three rows that have a request in flight and are not waiting for approval, whether
// it is a check, an update or a removal.
const std::string checking = "Checking camera extension\u2026";

INSTANTIATE_TEST_SUITE_P(
    TypicalStates, SetupViewState,
    testing::Values(
        StateRow{"BeforeTheLaunchCheck", [](Scene&) {}, Symbol::webCamera,
                 "Use your BRIO in other apps", false, std::nullopt, "Close, Enable Extension*"},
        StateRow{"NothingInstalled",
                 [](Scene& s) {
                     s.setup().start();
                     // An empty report answers the launch check. The screen must then look the
                     // same as it did before the check was started.
                     s.report({});
                 },
                 Symbol::webCamera, "Use your BRIO in other apps", false, std::nullopt,
                 "Close, Enable Extension*"},
        StateRow{"LaunchCheckRunning", [](Scene& s) { s.setup().start(); }, Symbol::webCamera,
                 checking, false, std::nullopt, "spinner"},
        StateRow{"ActivationWaitingForApproval",
                 [](Scene& s) {
                     s.setup().run(Action::enable);
                     // The request stays in flight while the user decides, so the spinner remains
                     // and no buttons are offered beside the approval guidance.
                     s.setup().requestNeedsUserApproval(s.request());
                 },
                 Symbol::webCamera, "Allow the camera extension", true, std::nullopt, "spinner"},
        StateRow{"ReportFoundACopyAwaitingApproval",
                 [](Scene& s) {
                     s.setup().run(Action::check);
                     // Here the approval state comes from a finished report, not from a pending
                     // request. The guidance is the same as in the row above, but with nothing in
                     // flight the spinner is gone and the buttons are back.
                     s.report({copy("10", false, true)});
                 },
                 Symbol::webCamera, "Allow the camera extension", true, std::nullopt,
                 "Close, Enable Extension*"},
        StateRow{"EnabledAndCurrent", [](Scene& s) { s.enabledAndCurrent(); },
                 Symbol::videoBadgeCheckmark, "Camera extension enabled", false, std::nullopt,
                 "Disable\u2026 | Done*"},
        StateRow{"EnabledAndOlder", [](Scene& s) { s.enabledAndOlder(); },
                 Symbol::videoBadgeCheckmark, "Update available", false, std::nullopt,
                 "Disable\u2026 | Close, Update Extension*"},
        StateRow{"UpdateRunning",
                 [](Scene& s) {
                     s.enabledAndOlder();
                     // The update starts from an enabled copy, so the checkmark icon stays and
                     // Disable… remains visible but inactive, while the trailing buttons
                     // disappear.
                     s.setup().run(Action::enable);
                 },
                 Symbol::videoBadgeCheckmark, checking, false, std::nullopt,
                 "spinner | Disable\u2026(off)"},
        StateRow{"RemovalRunning",
                 [](Scene& s) {
                     s.enabledAndCurrent();
                     s.setup().run(Action::disable);
                 },
                 Symbol::videoBadgeCheckmark, checking, false, std::nullopt,
                 "spinner | Disable\u2026(off)"},
        StateRow{"RestartPendingAfterRemoval",
                 [](Scene& s) {
                     s.enabledAndCurrent();
                     s.setup().run(Action::disable);
                     // The removal takes effect only after a restart, so the icon still shows the
                     // extension as enabled. Disable… is withdrawn and Done is the one button
                     // left.
                     s.finish(RequestResult::willCompleteAfterReboot);
                 },
                 Symbol::videoBadgeCheckmark, "Restart your Mac to finish", false, std::nullopt,
                 "Done*"},
        StateRow{"RestartPendingAfterFirstActivation",
                 [](Scene& s) {
                     s.setup().run(Action::enable);
                     // Nothing was enabled before this activation, so the icon stays the plain
                     // camera although headline and button match the pending removal above.
                     s.finish(RequestResult::willCompleteAfterReboot);
                 },
                 Symbol::webCamera, "Restart your Mac to finish", false, std::nullopt, "Done*"},
        StateRow{"UpdateAndRestartBothPending",
                 [](Scene& s) {
                     s.enabledAndOlder();
                     s.setup().run(Action::enable);
                     // Both conditions hold at once: the copy is at "9" against "10", and a
                     // restart is pending. The restart wins the headline and the update button is
                     // not offered.
                     s.finish(RequestResult::willCompleteAfterReboot);
                 },
                 Symbol::videoBadgeCheckmark, "Restart your Mac to finish", false, std::nullopt,
                 "Done*"},
        StateRow{"WrongLocation", [](Scene& s) { s.setup().start(); }, Symbol::webCamera,
                 "Setup needs attention", false, moveText, "Close, Enable Extension*",
                 "/opt/Holvane Camera.app"},
        StateRow{"FailedWhileEnabled",
                 [](Scene& s) {
                     s.enabledAndCurrent();
                     s.setup().run(Action::disable);
                     // A failed removal leaves the extension enabled, so Disable… is active again.
                     // The error text is built from the message, domain and code given in fail().
                     s.fail();
                 },
                 Symbol::videoBadgeCheckmark, "Setup needs attention", false,
                 "It broke. (Elsewhere 2)", "Disable\u2026 | Done*"},
        StateRow{"ApprovalThenFailure",
                 [](Scene& s) {
                     s.setup().run(Action::enable);
                     s.setup().requestNeedsUserApproval(s.request());
                     // The failure also ends the wait for approval: the guidance returns to the
                     // usage text and the buttons allow another attempt.
                     s.fail();
                 },
                 Symbol::webCamera, "Setup needs attention", false, "It broke. (Elsewhere 2)",
                 "Close, Enable Extension*"},
        StateRow{"FailureWithRestartPending",
                 [](Scene& s) {
                     s.setup().run(Action::enable);
                     s.finish(RequestResult::willCompleteAfterReboot);
                     s.setup().run(Action::check);
                     // The failed check puts the error ahead of the restart in the headline, but
                     // the pending restart still decides the buttons, so only Done is shown.
                     s.fail();
                 },
                 Symbol::webCamera, "Setup needs attention", false, "It broke. (Elsewhere 2)",
                 "Done*"}),
    [](const testing::TestParamInfo<StateRow>& info) { return std::string(info.param.name); });

// Walks the dialog through both exits. Pressing Disable… only opens it, closing it leaves the
// extension alone, and the Disable Extension control inside it submits the removal.
TEST(SetupView, DisableAsksFirstAndOnlyTheConfirmedChoiceRemoves) {
    Scene scene;
    scene.enabledAndCurrent();
    int announced = 0;
    // Observing starts after the extension is enabled, so the changes made while getting there are
    // not counted.
    auto observation = scene.view.observe([&] { ++announced; });

    scene.view.press(ControlId::disable);
    EXPECT_TRUE(scene.view.confirmDisable());
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(scene.view.content().confirmation,
              (SetupView::Confirmation{
                  "Disable Holvane Camera?",
                  "Any apps currently using Holvane Camera will lose video. The physical BRIO "
                  "remains available.",
                  SetupView::Control{ControlId::disableExtension, "Disable Extension", true, false,
                                     true}}));

    // Closed any other way, the dialog submits nothing.
    scene.view.confirmationClosed();
    EXPECT_FALSE(scene.view.confirmDisable());
    EXPECT_EQ(scene.view.content().confirmation, std::nullopt);
    // The one request is the check made by enabledAndCurrent, so neither opening nor closing the
    // dialog has submitted anything.
    EXPECT_EQ(scene.fixture.manager().submitted().size(), 1u);

    scene.view.press(ControlId::disable);
    scene.view.press(ControlId::disableExtension);
    EXPECT_FALSE(scene.view.confirmDisable());
    // The check and the removal make two. This is an assertion that stops the test because the
    // next line reads the last element.
    ASSERT_EQ(scene.fixture.manager().submitted().size(), 2u);
    EXPECT_EQ(scene.fixture.manager().submitted().back()->kind(),
              sysext::Request::Kind::deactivation);
    // One announcement was counted when the dialog first opened; closing it, reopening it and
    // confirming the removal bring the total to four.
    EXPECT_EQ(announced, 4);
}

// A press is honoured only if the current content offers that control in an active state, so a
// late or stray press cannot start work. The test tries this once in an idle state and once in a
// busy one.
TEST(SetupView, PressesOfControlsNotShownOrInactiveAreIgnored) {
    Scene scene;
    // Nothing installed: no disable, no dialog, no settings button, no done.
    for (ControlId control :
         {ControlId::disable, ControlId::disableExtension, ControlId::openSystemSettings,
          ControlId::done, ControlId::updateExtension}) {
        scene.view.press(control);
    }
    EXPECT_FALSE(scene.view.confirmDisable());
    EXPECT_THAT(scene.fixture.manager().submitted(), IsEmpty());
    EXPECT_EQ(scene.dismissed, 0);
    EXPECT_EQ(scene.settingsOpened, 0);

    // Busy: Disable… is shown but inactive, Enable and Close are hidden.
    scene.enabledAndCurrent();
    // The request is left unanswered on purpose, which keeps the controller busy for the presses
    // that follow.
    scene.setup().run(Action::enable);
    for (ControlId control : {ControlId::disable, ControlId::enableExtension, ControlId::close}) {
        scene.view.press(control);
    }
    EXPECT_FALSE(scene.view.confirmDisable());
    // The two requests are the check and the activation made directly on the controller. A third
    // would mean that one of the presses got through.
    EXPECT_EQ(scene.fixture.manager().submitted().size(), 2u);
    EXPECT_EQ(scene.dismissed, 0);
}

// Follows a first activation from the enable button through approval to Done, then uses a second
// Scene for the close and update buttons, which need an older enabled copy.
TEST(SetupView, ButtonsDoWhatTheySay) {
    Scene scene;
    scene.view.press(ControlId::enableExtension);
    ASSERT_EQ(scene.fixture.manager().submitted().size(), 1u);
    EXPECT_EQ(scene.fixture.manager().submitted().back()->kind(),
              sysext::Request::Kind::activation);
    // The settings button exists only as part of the approval guidance, so approval has to be
    // requested before it can be pressed.
    scene.setup().requestNeedsUserApproval(scene.request());
    scene.view.press(ControlId::openSystemSettings);
    EXPECT_EQ(scene.settingsOpened, 1);
    // Completing the activation makes the extension enabled and current, which replaces Close with
    // the Done button pressed next.
    scene.finish(RequestResult::completed);

    scene.view.press(ControlId::done);
    EXPECT_EQ(scene.dismissed, 1);

    Scene older;
    older.enabledAndOlder();
    older.view.press(ControlId::close);
    EXPECT_EQ(older.dismissed, 1);
    // Close only invoked the dismiss callback and left the controller as it was, so the update
    // button is still offered and can be pressed.
    older.view.press(ControlId::updateExtension);
    EXPECT_EQ(older.fixture.manager().submitted().back()->kind(),
              sysext::Request::Kind::activation);
}

// Stacks a pending restart and an error on top of an enabled extension to show that neither
// changes the icon.
TEST(SetupView, IconFollowsEnabledOnly) {
    Scene scene;
    scene.enabledAndCurrent();
    scene.setup().run(Action::enable);
    scene.finish(RequestResult::willCompleteAfterReboot);
    scene.setup().run(Action::check);
    scene.fail();
    // Confirms that both conditions really are set; without them the icon check below would prove
    // nothing.
    EXPECT_TRUE(scene.setup().error() && scene.setup().needsRestart());
    EXPECT_EQ(scene.view.content().icon, Symbol::videoBadgeCheckmark);
}

}  // namespace

}  // namespace holvane
