// The bus wrapper when its bus goes away under it, as at the end of a session: the calls that
// follow fail with an error, and the process lives on.

#include <gtest/gtest.h>

#include "platform/sysext/linux/SdbusUserServiceManager.h"
#include "tests/support/systemd/SystemdMock.h"

namespace {

TEST(SdbusUserServiceManager, ABusThatGoesAwayFailsTheCallsAndEndsNothingElse) {
    SystemdMock mock;
    ASSERT_TRUE(mock.ready());
    auto manager = sysext::SdbusUserServiceManager::connect([](auto) {});
    ASSERT_TRUE(manager.has_value()) << manager.error().message;
    ASSERT_TRUE((*manager)->subscribe().has_value());

    mock.stopBus();

    EXPECT_FALSE((*manager)->reload().has_value());
    EXPECT_FALSE((*manager)->subscribe().has_value());
    // Its loop saw the bus go; ending it must not take the process down either.
    manager->reset();
}

}  // namespace
