// Against the user's own systemd manager, where one answers on the session bus: enables a test
// copy of the extension (its own identifier, never the product's), checks that its unit runs,
// and disables it again. Skipped where no user manager answers, as on CI machines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/sysext/linux/SdbusUserServiceManager.h"
#include "platform/sysext/linux/SystemdManager.h"
#include "tests/platform/sysext/linux/SystemdFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using Kind = sysext::Request::Kind;
using testing::ElementsAre;

constexpr const char* testIdentifier = "local.holvane.test.systemd.extension";

// The probe is a connection of its own, apart from the one the manager opens, so the unit's state
// is read from systemd and not taken from the manager's word.
TEST(RealUserManager, EnablesRunsAndDisablesTheExtension) {
    auto probe = sysext::SdbusUserServiceManager::connect([](auto) {});
    // This comes before anything is packaged or installed, so a skipped run leaves no files
    // behind.
    if (!probe) {
        GTEST_SKIP() << "no systemd user manager answers on the session bus: "
                     << probe.error().message;
    }
    const auto dataHome = sysext::SystemdManager::defaultDataHome();
    ASSERT_TRUE(dataHome) << "neither XDG_DATA_HOME nor HOME is an absolute path";

    TemporaryFolder application("holvane-app");
    const auto bundle = application.path() / "Holvane Camera.app";
    packageExtension(bundle, testIdentifier, "1", std::filesystem::path(HOLVANE_EXTENSION_PROGRAM));

    auto dispatcher = std::make_shared<dispatch::ThreadDispatcher>();
    auto queue = dispatcher->makeQueue("test.requests", dispatch::QualityOfService::userInitiated);
    auto delegate = std::make_shared<WaitingDelegate>(queue);
    sysext::SystemdManager::Configuration configuration{*dataHome, bundle, {"--simulate"}};
    auto manager = sysext::SystemdManager::make(configuration, dispatcher,
                                                &sysext::SdbusUserServiceManager::connect);
    // Counts requests over the whole test, because the delegate's tally of ends is never reset:
    // the second request has to wait for two ends, not one.
    std::size_t ended = 0;
    // Returns only the events of this request. For the properties request one event is already
    // recorded, so the slice starts at index 1.
    auto run = [&](Kind kind) {
        const std::size_t before = delegate->events().size();
        auto request = makeRequest(kind, testIdentifier, queue);
        request->setDelegate(delegate);
        manager->submitRequest(request);
        EXPECT_TRUE(delegate->waitForEnds(++ended, std::chrono::seconds(60)));
        auto events = delegate->events();
        return std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before),
                                        events.end());
    };
    const std::string unit = std::string(testIdentifier) + ".service";

    // The match is exact, so an approval or replacement callback before the end would fail it too.
    EXPECT_THAT(run(Kind::activation), ElementsAre("finished"))
        << (delegate->lastError() ? delegate->lastError()->localizedDescription : "");
    auto status = (*probe)->unitStatus(unit);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->activeState, "active");
    EXPECT_EQ((*probe)->unitFileState(unit).value_or(""), "enabled");
    // The 1 is the version packaged above, and the suffix comes from the copy's isEnabled flag.
    EXPECT_THAT(run(Kind::properties),
                ElementsAre("found " + std::string(testIdentifier) + "@1+enabled"));

    EXPECT_THAT(run(Kind::deactivation), ElementsAre("finished"));
    // The first status was a snapshot, so it is asked for again. The query must still give an
    // answer after the unit's file is gone.
    status = (*probe)->unitStatus(unit);
    ASSERT_TRUE(status);
    EXPECT_NE(status->activeState, "active");
    EXPECT_FALSE(std::filesystem::exists(sysext::SystemdManager::unitFolder(*dataHome) / unit));
    EXPECT_FALSE(std::filesystem::exists(
        sysext::SystemdManager::extensionFolder(*dataHome, testIdentifier)));
    // The run lambda holds this pointer by reference, so no request may follow.
    manager.reset();
}

}  // namespace
