/*
 * Drives a real setup window through the controller and extension manager of SetupFixture and
 * checks what a user would see: texts, visible buttons, icon, spinner and size. The usual path is
 * to prepare the manager, start an action by a call, click or key, settle so that answers and
 * window events are handled, and then read the widgets or the submitted requests. The table test
 * walks one window through its states in order, each built on the one before. The last test leaves
 * the shared test class aside and runs the application's own event loop.
 */
#include "setup/qt/SetupWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "setup/qt/CameraSetupApp.h"
#include "setup/qt/SymbolView.h"
#include "tests/setup/SetupFixture.h"

namespace holvane {

namespace {

using Action = CameraSetup::Action;
using ControlId = SetupView::ControlId;
using Symbol = SetupView::Symbol;
using sysext::ExtensionProperties;
using sysext::Request;
using sysext::RequestResult;

// Describes one copy of the extension under test. Identifier and fourth field are the same for
// every copy, so tests differ only in version, enabled flag and awaiting flag.
ExtensionProperties copy(std::string version, bool enabled, bool awaiting = false) {
    return ExtensionProperties{SetupFixture::extension, std::move(version), enabled, false,
                               awaiting};
}

// An unset variable and an empty one both read as an empty string, so either way the folder
// compiled in is used.
QString screenshotFolder() {
    const QString chosen = qEnvironmentVariable("HOLVANE_SCREENSHOTS");
    return chosen.isEmpty() ? QStringLiteral(HOLVANE_DEFAULT_SCREENSHOTS) : chosen;
}

// The window of a controller whose service answers when the test lets it.
class WindowTest : public testing::Test {
  protected:
    // Version "10" is packaged before the window appears, with nothing installed. No check is
    // started here: tests count submitted requests from zero.
    WindowTest() {
        fixture.manager().setPackaged(copy("10", false));
        window.show();
        settle();
    }

    CameraSetup& setup() { return fixture.setup(); }
    // The fixture settles first and Qt's events come second, so that layout and repaint events
    // posted by the answers are handled before a test reads the window.
    void settle() {
        fixture.settle();
        QCoreApplication::processEvents();
    }
    QPushButton* button(ControlId control) { return window.button(control); }
    // A label that is missing or hidden reads as an empty string, so comparing with a text also
    // checks that the label can be seen.
    QString label(const char* name) {
        auto* found = window.findChild<QLabel*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found->text() : QString();
    }
    // The buttons that can be seen, left to right, with "*" for the default one.
    std::vector<std::string> visibleButtons() {
        std::vector<std::pair<int, std::string>> shown;
        for (ControlId control :
             {ControlId::disable, ControlId::done, ControlId::close, ControlId::enableExtension,
              ControlId::updateExtension, ControlId::openSystemSettings}) {
            // Each listed control must have a button, even while hidden, because the pointer is
            // used without a check.
            QPushButton* b = button(control);
            if (b->isVisible()) {
                // The sort key puts rows before columns: 10000 * y + x. At y = 200, a button at x
                // = 180 gets 2000180 and one at x = 300 gets 2000300, so they sort left to right.
                // A button just one pixel lower sorts after its whole row. A disabled button is
                // marked "(off)".
                shown.emplace_back(b->mapTo(&window, QPoint(0, 0)).x() +
                                       10000 * b->mapTo(&window, QPoint(0, 0)).y(),
                                   b->text().toStdString() + (b->isDefault() ? "*" : "") +
                                       (b->isEnabled() ? "" : "(off)"));
            }
        }
        std::sort(shown.begin(), shown.end());
        std::vector<std::string> names;
        for (auto& entry : shown) {
            names.push_back(entry.second);
        }
        return names;
    }
    void screenshot(const QString& name) {
        QDir().mkpath(screenshotFolder());
        const QString path = screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
        // A picture that cannot be written fails the test, so the folder is made first; mkpath
        // also succeeds when it exists.
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
    // The symbol the header's icon draws.
    std::optional<Symbol> icon() {
        // The cast gives null both for a missing widget and for one of another type. The result is
        // then empty, which equals no symbol in a comparison.
        auto* view = dynamic_cast<SymbolView*>(window.findChild<QWidget*>(QStringLiteral("icon")));
        return view ? std::optional(view->symbol()) : std::nullopt;
    }
    bool spinnerVisible() {
        return window.findChild<QWidget*>(QStringLiteral("spinner"))->isVisible();
    }

    // The order of these members matters: the window is built from the fixture's controller and
    // its callback writes settingsOpened, so both must be made before it and outlive it.
    SetupFixture fixture;
    int settingsOpened = 0;
    SetupWindow window{fixture.setupPointer(), [this] { ++settingsOpened; }};
};

// Both shows call the handler, hence 2, and each handler call reaches start(). Still just one
// properties request is submitted, so it is the controller, not the window, that keeps the check
// from running twice.
TEST_F(WindowTest, ShowingTheWindowRunsTheLaunchCheckOnce) {
    // The fixture's window shows itself, but only the shell runs the check on showing.
    SetupWindow second(fixture.setupPointer(), [] {});
    int shown = 0;
    second.setShownHandler([&] {
        ++shown;
        setup().start();
    });
    second.show();
    second.hide();
    second.show();
    settle();
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(fixture.manager().submitted().size(), 1u);
    EXPECT_EQ(fixture.manager().submitted().front()->kind(), Request::Kind::properties);
}

// The states form a chain: each reach() continues from what the previous one left in the manager
// and controller. Reordering, removing or running one alone changes what the later ones start
// from.
TEST_F(WindowTest, TypicalStatesLookAsDescribed) {
    struct State {
        const char* name;
        // Takes the window from the previous state to this one.
        std::function<void()> reach;
        QString headline;
        std::vector<std::string> buttons;
        bool spinner;
        Symbol icon;
    };
    const std::vector<State> states = {
        {"nothing-installed",
         [&] {
             setup().start();
             settle();
         },
         "Use your BRIO in other apps",
         {"Close", "Enable Extension*"},
         false,
         Symbol::webCamera},
        {"waiting-for-approval",
         [&] {
             // With approval required, the activation is still unanswered after settling. That
             // keeps the spinner visible and leaves a request for the next state to approve.
             fixture.manager().setApprovalRequired(true);
             setup().run(Action::enable);
             settle();
         },
         "Allow the camera extension",
         {"Open System Settings\u2026"},
         true,
         Symbol::webCamera},
        {"enabled",
         [&] {
             // A failed ASSERT here leaves only this lambda; the loop below still goes on to check
             // the state.
             ASSERT_TRUE(fixture.manager().approve());
             settle();
         },
         "Camera extension enabled",
         {"Disable\u2026", "Done*"},
         false,
         Symbol::videoBadgeCheckmark},
        {"update-available",
         [&] {
             // The installed copy is "9" and the packaged one "10", so the check ends in an update
             // being offered while the old copy stays enabled.
             fixture.manager().setInstalled({copy("9", true)});
             setup().run(Action::check);
             settle();
         },
         "Update available",
         {"Disable\u2026", "Close", "Update Extension*"},
         false,
         Symbol::videoBadgeCheckmark},
        {"update-running",
         [&] {
             // Answers are switched off from here on, so this request stays in flight and the busy
             // look can be checked. The next two states depend on it.
             fixture.manager().setAnswering(false);
             setup().run(Action::enable);
             settle();
         },
         "Checking camera extension\u2026",
         {"Disable\u2026(off)"},
         true,
         Symbol::videoBadgeCheckmark},
        {"restart-pending",
         [&] {
             // The test plays the manager's part and delivers the result by hand to the request
             // left in flight by the previous state.
             setup().didFinishWithResult(setup().requestInFlight(),
                                         RequestResult::willCompleteAfterReboot);
             settle();
         },
         "Restart your Mac to finish",
         {"Done*"},
         false,
         Symbol::videoBadgeCheckmark},
        {"failed",
         [&] {
             // Answers are still off, so the removal waits until the test hands it this error: a
             // text, a domain and a code.
             setup().run(Action::disable);
             setup().didFailWithError(
                 setup().requestInFlight(),
                 {"The extension could not be removed.", "SystemExtensionsErrorDomain", 4});
             settle();
         },
         "Setup needs attention",
         {"Done*"},
         false,
         Symbol::videoBadgeCheckmark},
    };
    // The trace names the state in each failure message, since all states share the same
    // expectations.
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        state.reach();
        EXPECT_EQ(label("headline"), state.headline);
        EXPECT_EQ(label("title"), QStringLiteral("Holvane Camera"));
        EXPECT_EQ(visibleButtons(), state.buttons);
        EXPECT_EQ(spinnerVisible(), state.spinner);
        EXPECT_EQ(icon(), state.icon);
        EXPECT_EQ(window.width(), SetupWindow::fixedWidth);
        screenshot(QString::fromLatin1(state.name));
    }
    // The window is still in the last state, "failed". The label joins the three parts of its
    // error: text first, then domain and code in parentheses.
    EXPECT_EQ(
        label("error"),
        QStringLiteral("The extension could not be removed. (SystemExtensionsErrorDomain 4)"));
}

// A bundle outside /Applications gets an error at start() and no request is submitted. Hence there
// is no answer to wait for, and processing Qt's events is enough.
TEST_F(WindowTest, MoveTextFromAnotherFolder) {
    SetupFixture elsewhere("/home/someone/Holvane Camera.app");
    SetupWindow other(elsewhere.setupPointer(), [] {});
    other.show();
    elsewhere.setup().start();
    QCoreApplication::processEvents();
    auto* error = other.findChild<QLabel*>(QStringLiteral("error"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(),
              QStringLiteral("Move Holvane Camera to /Applications, then open it from there."));
    EXPECT_TRUE(elsewhere.manager().submitted().empty());
    QDir().mkpath(screenshotFolder());
    EXPECT_TRUE(other.grab().save(screenshotFolder() + QStringLiteral("/wrong-location.png")));
}

// The "**" marks must have become bold tags, leaving none behind. The text is visible before any
// check has run.
TEST_F(WindowTest, UsageTextShowsTheNameInBold) {
    const QString text = label("guidance");
    EXPECT_THAT(text.toStdString(), testing::HasSubstr("<b>Holvane Camera</b>"));
    EXPECT_THAT(text.toStdString(), testing::Not(testing::HasSubstr("**")));
}

// Enabling works without a check first. The click submits the request at once, so it is counted
// before settle() lets the answer in.
TEST_F(WindowTest, ClickingEnableSubmitsAnActivation) {
    QTest::mouseClick(button(ControlId::enableExtension), Qt::LeftButton);
    ASSERT_EQ(fixture.manager().submitted().size(), 1u);
    EXPECT_EQ(fixture.manager().submitted().back()->kind(), Request::Kind::activation);
    settle();
    EXPECT_TRUE(setup().enabled());
    EXPECT_TRUE(button(ControlId::done)->isVisible());
}

TEST_F(WindowTest, DisableGoesThroughTheConfirmation) {
    fixture.manager().setInstalled({copy("10", true)});
    setup().start();
    settle();
    QTest::mouseClick(button(ControlId::disable), Qt::LeftButton);
    QMessageBox* box = window.confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("Disable Holvane Camera?"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Any apps currently using Holvane Camera will lose video. The "
                             "physical BRIO remains available."));
    // The button is found by its object name, so the search does not depend on the text checked
    // below.
    auto* destructive = box->findChild<QPushButton*>(QStringLiteral("disableExtension"));
    ASSERT_NE(destructive, nullptr);
    EXPECT_EQ(destructive->text(), QStringLiteral("Disable Extension"));
    EXPECT_EQ(box->buttonRole(destructive), QMessageBox::DestructiveRole);
    QDir().mkpath(screenshotFolder());
    EXPECT_TRUE(box->grab().save(screenshotFolder() + QStringLiteral("/confirm-disable.png")));

    QTest::mouseClick(destructive, Qt::LeftButton);
    settle();
    EXPECT_FALSE(window.view().confirmDisable());
    // The first request is the check made by start(), the second the deactivation. Opening the box
    // added none.
    ASSERT_EQ(fixture.manager().submitted().size(), 2u);
    EXPECT_EQ(fixture.manager().submitted().back()->kind(), Request::Kind::deactivation);
    EXPECT_FALSE(setup().enabled());
    EXPECT_TRUE(fixture.manager().installed().empty());
}

// Cancel, Escape, Return and closing the box must each leave the extension enabled. Return is in
// the list because it must not press the destructive button. The count stays at 1, the request
// from start(), and each round also shows that the box can be opened again.
TEST_F(WindowTest, ClosingTheConfirmationAnotherWaySubmitsNothing) {
    fixture.manager().setInstalled({copy("10", true)});
    setup().start();
    settle();
    const std::vector<std::function<void(QMessageBox&)>> ways = {
        [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); },
        [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); },
        [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); },
        [](QMessageBox& box) { box.close(); },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        button(ControlId::disable)->click();
        // QPointer turns null if the box is deleted, so the check after settling works whether the
        // window hides the box or destroys it.
        QPointer<QMessageBox> box = window.confirmation();
        ASSERT_TRUE(box);
        ways[i](*box);
        settle();
        EXPECT_FALSE(window.view().confirmDisable());
        EXPECT_FALSE(box && box->isVisible());
        EXPECT_EQ(fixture.manager().submitted().size(), 1u);
    }
    EXPECT_TRUE(setup().enabled());
}

TEST_F(WindowTest, ReturnPressesTheDefaultButton) {
    window.activateWindow();
    // Makes the window active within Qt directly, so the key presses do not depend on a window
    // system granting focus.
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_EQ(fixture.manager().submitted().size(), 1u);
    EXPECT_EQ(fixture.manager().submitted().back()->kind(), Request::Kind::activation);
    // While the request runs there is no default button to press.
    QTest::keyClick(&window, Qt::Key_Enter);
    EXPECT_EQ(fixture.manager().submitted().size(), 1u);
    settle();
    // "Done" is the default now and closes the window.
    QTest::keyClick(&window, Qt::Key_Enter);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, WidthStaysFixedAndHeightFollowsTheContent) {
    setup().start();
    settle();
    // Equal limits mean the user cannot resize the window, so each change of height below comes
    // from the window setting a new size for its content.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.width(), 458);
    const int plain = window.height();

    // The text is 377 characters long: 40 letters without a break, a space, and 12 times a
    // sentence of 28 characters. It has to wrap over several lines at a width of 458.
    fixture.manager().failNextRequest(
        {std::string(40, 'x') + " " +
             QString(QStringLiteral("A long sentence that wraps. ")).repeated(12).toStdString(),
         "SystemExtensionsErrorDomain", 1});
    setup().run(Action::check);
    settle();
    EXPECT_EQ(window.width(), 458);
    const int withError = window.height();
    // More than 60 pixels of growth shows that several lines were given room, not just one.
    EXPECT_GT(withError, plain + 60);

    // Every visible widget fits inside the window, the tallest text included.
    for (QWidget* child : window.findChildren<QWidget*>()) {
        // Only direct children are measured, because geometry() is relative to the parent and
        // deeper widgets would use other coordinates.
        if (child->isVisible() && child->parentWidget() == &window) {
            // QRect::right() is left + width - 1, so a widget ending exactly at the margin gives
            // window width - margin - 1. The limit thus allows two pixels more; bottom() works the
            // same way.
            const QRect area = child->geometry();
            EXPECT_LE(area.right(), window.width() - SetupWindow::margin + 1)
                << child->objectName().toStdString();
            EXPECT_LE(area.bottom(), window.height() - SetupWindow::margin + 1)
                << child->objectName().toStdString();
        }
    }
    screenshot(QStringLiteral("long-error"));

    fixture.manager().setApprovalRequired(true);
    setup().run(Action::enable);
    settle();
    EXPECT_EQ(window.width(), 458);
    // Waiting for approval shows other content than the long error, so the height must change
    // again, in either direction.
    EXPECT_NE(window.height(), withError);
}

TEST(CameraSetupApp, OneFixedWindowThatQuitsWhenItClosesEvenWhileBusy) {
    SetupFixture fixture;
    // The check stays unanswered, which is what makes the application busy when the window closes.
    fixture.manager().setAnswering(false);
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    CameraSetupApp app([&] { return fixture.setupPointer(); });

    SetupWindow& window = app.window();
    EXPECT_EQ(&window, &app.window());
    EXPECT_EQ(window.objectName(), QStringLiteral("camera-setup"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Holvane Camera"));
    EXPECT_EQ(window.minimumWidth(), 458);
    EXPECT_EQ(window.maximumWidth(), 458);

    bool busyWhenClosed = false;
    bool wasVisible = false;
    // Timers fire only once the event loop runs, and the inner one is set from within it, so the
    // window closes during run() and not before.
    QTimer::singleShot(0, &window, [&] {
        QTimer::singleShot(0, &window, [&] {
            wasVisible = window.isVisible();
            busyWhenClosed = fixture.setup().action().has_value();
            window.close();
        });
    });
    // A safety net: a run that does not end fails instead of hanging.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        // quit() ends the loop with code 0 too, so the return value alone may not reveal a hang;
        // this flag does.
        timedOut = true;
        QCoreApplication::quit();
    });
    limit.start(10000);
    EXPECT_EQ(app.run(*application), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(wasVisible);
    EXPECT_TRUE(busyWhenClosed);
    // The test never calls start() itself, so this one check comes from running the application.
    ASSERT_EQ(fixture.manager().submitted().size(), 1u);
    EXPECT_EQ(fixture.manager().submitted().front()->kind(), Request::Kind::properties);
    EXPECT_TRUE(app.delegate().applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace

}  // namespace holvane
