// The setup window, offscreen, driving the systemd-backed extension service on a private bus
// with the mocked user service manager: from nothing installed to enabled and back, through the
// window's own buttons.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "platform/dispatch/qt/QtDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/sysext/linux/SdbusUserServiceManager.h"
#include "platform/sysext/linux/SystemdManager.h"
#include "setup/CameraSetup.h"
#include "setup/qt/SetupWindow.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/systemd/PackagedExtension.h"
#include "tests/support/systemd/SystemdMock.h"

namespace holvane {

namespace {

using ControlId = SetupView::ControlId;
using testing::Contains;

// Also names the systemd unit: the tests expect this identifier followed by ".service".
constexpr const char* extension = "local.holvane.mac.camera.extension";
constexpr int answerBound = 30000;  // ms; a bound for the service, not a pace

// Joins window, controller and systemd-backed manager as one stack, with its files in a temporary
// folder. The mock bus is not started here: each test must emplace it before calling start().
class SystemdWindowTest : public testing::Test {
  protected:
    SystemdWindowTest() {
        packageExtension(home.path() / "Holvane Camera.app", extension, "10");
        sysext::SystemdManager::Configuration configuration;
        // Keeps the unit file inside the test's folder; unitPath() derives its location from the
        // same path.
        configuration.dataHome = home.path() / "data";
        configuration.applicationBundle = home.path() / "Holvane Camera.app";
        configuration.extensionArguments = {"--simulate"};
        configuration.settleTime = std::chrono::milliseconds(20);
        platform::Services services;
        services.dispatcher = dispatcher;
        // The connect function is handed over, not called here, because this constructor runs
        // before the test has started its mock. Manager and environment share one dispatcher.
        services.extensionManager = sysext::SystemdManager::make(
            configuration, dispatcher, &sysext::SdbusUserServiceManager::connect);
        // Installed before the controller is made, since CameraSetup::make is given no services
        // itself.
        environment = std::make_unique<platform::Environment>(std::move(services));
        // The controller believes it runs from the fixed location; the service copies from the
        // bundle in the test's folder.
        setup = CameraSetup::make(CameraSetup::Process{
            foundation::Bundle::make(
                "/Applications/Holvane Camera.app",
                foundation::InfoDictionary({{"CFBundleVersion", std::string("10")}})),
            {"holvane-camera"}});
        window = std::make_unique<SetupWindow>(setup, [] {});
    }
    // Takes things down in the reverse order of their making: window, controller, environment. The
    // other members follow afterwards, with the folder second to last and the mock, declared
    // first, last of all.
    ~SystemdWindowTest() override {
        window.reset();
        setup.reset();
        environment.reset();
    }

    QString headline() { return window->findChild<QLabel*>(QStringLiteral("headline"))->text(); }
    // Runs the event loop until the controller has no action left, and gives false if that takes
    // longer than answerBound. With no action running it returns true at once, so an action must
    // be started before the call.
    bool answered() {
        return QTest::qWaitFor([&] { return !setup->action().has_value(); }, answerBound);
    }
    std::filesystem::path unitPath() {
        return sysext::SystemdManager::unitFolder(home.path() / "data") /
               (std::string(extension) + ".service");
    }

    // Started by each test, with or without the service manager.
    std::optional<SystemdMock> mock;
    TemporaryFolder home{"holvane-home"};
    std::shared_ptr<dispatch::QtDispatcher> dispatcher = std::make_shared<dispatch::QtDispatcher>();
    std::unique_ptr<platform::Environment> environment;
    std::shared_ptr<CameraSetup> setup;
    std::unique_ptr<SetupWindow> window;
};

// Goes the full circle on one bus: check, activation, deactivation. After the two changes it
// compares the controller's state, the headline, the unit file on disk and the calls the mock
// recorded, so that window and system cannot drift apart unnoticed.
TEST_F(SystemdWindowTest, EnablesAndDisablesThroughTheUserServiceManager) {
    ASSERT_TRUE(mock.emplace().ready());
    window->show();
    // Showing this window starts no check, as no shown handler is set, so the test starts it.
    setup->start();
    ASSERT_TRUE(answered());
    EXPECT_EQ(setup->error(), std::nullopt);
    EXPECT_EQ(headline(), QStringLiteral("Use your BRIO in other apps"));
    ASSERT_TRUE(window->button(ControlId::enableExtension)->isVisible());

    QTest::mouseClick(window->button(ControlId::enableExtension), Qt::LeftButton);
    ASSERT_TRUE(answered());
    EXPECT_EQ(setup->error(), std::nullopt);
    EXPECT_TRUE(setup->enabled());
    EXPECT_EQ(headline(), QStringLiteral("Camera extension enabled"));
    EXPECT_TRUE(std::filesystem::exists(unitPath()));
    // Contains allows other calls around this one. "replace" is the systemd job mode passed with
    // the unit's name.
    EXPECT_THAT(mock->calls(),
                Contains("StartUnit " + std::string(extension) + ".service replace"));

    // This click only opens the confirmation; the deactivation starts from the button inside the
    // box.
    QTest::mouseClick(window->button(ControlId::disable), Qt::LeftButton);
    QMessageBox* box = window->confirmation();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("disableExtension")),
                      Qt::LeftButton);
    ASSERT_TRUE(answered());
    EXPECT_EQ(setup->error(), std::nullopt);
    EXPECT_FALSE(setup->enabled());
    EXPECT_EQ(headline(), QStringLiteral("Use your BRIO in other apps"));
    // Disabling must remove the unit file as well as stop the unit.
    EXPECT_FALSE(std::filesystem::exists(unitPath()));
    EXPECT_THAT(mock->calls(), Contains("StopUnit " + std::string(extension) + ".service replace"));
}

TEST_F(SystemdWindowTest, WithoutAUserServiceManagerTheWindowSaysWhatIsMissing) {
    // The bus itself is up and ready, but no user service manager is on it, so the failure comes
    // from the missing manager and not from a missing bus.
    ASSERT_TRUE(mock.emplace(SystemdMock::With::busOnly).ready());
    window->show();
    setup->start();
    // A failure also ends the action, so the same wait serves here.
    ASSERT_TRUE(answered());
    // Asserted first, because the next line reads the optional's value.
    ASSERT_TRUE(setup->error());
    EXPECT_THAT(*setup->error(), testing::HasSubstr("no systemd user manager answers"));
    EXPECT_EQ(headline(), QStringLiteral("Setup needs attention"));
    const QString chosen = qEnvironmentVariable("HOLVANE_SCREENSHOTS");
    const QString folder = chosen.isEmpty() ? QStringLiteral(HOLVANE_DEFAULT_SCREENSHOTS) : chosen;
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + QStringLiteral("/no-user-service-manager.png")));
}

}  // namespace

}  // namespace holvane
