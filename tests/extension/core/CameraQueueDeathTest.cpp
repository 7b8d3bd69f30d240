// The device, its stream and the provider belong to the main queue: in a debug build a call that
// reaches them from another queue stops the process at once, before it can race the main queue.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extension/core/CameraProperty.h"
#include "platform/cmio/PropertyName.h"
#include "platform/dispatch/Queue.h"
#include "tests/extension/core/CameraFixture.h"

namespace holvane {

namespace {

using CameraQueueDeathTest = CameraFixture;

TEST_F(CameraQueueDeathTest, AnEntryPointCalledFromAnotherQueueIsCaught) {
#ifdef NDEBUG
    GTEST_SKIP() << "the queue assertions are compiled out of this build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto mode = propertyName(CameraProperty::mode);
    const cmio::DeviceProperties write{
        cmio::PropertiesDictionary{{mode, cmio::PropertyState{"1:0:1280:720:30000", {}}}}};
    struct Call {
        const char* name;
        std::function<void()> call;
    };
    const Call calls[] = {
        {"device query", [&] { (void)camera->deviceProperties({mode}); }},
        {"device write", [&] { (void)camera->setDeviceProperties(write); }},
        {"stream query", [&] { (void)camera->source()->formats(); }},
        {"stream start", [&] { (void)camera->source()->startStream(); }},
        {"provider client", [&] { (void)provider->connectClient(alice); }},
        {"provider query", [&] { (void)provider->providerProperties({}); }},
    };
    auto elsewhere = dispatch::Queue::make("elsewhere", dispatch::QualityOfService::utility);
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                elsewhere->async(c.call);
                run();
            },
            "isCurrent");
        // The same call from the main queue goes through.
        dispatch::Queue::main()->async(c.call);
        run();
    }
    EXPECT_EQ(camera->requested(), outputOf(0, 1280, 720, 30000));
    EXPECT_EQ(camera->clients(), 1);
#endif
}

}  // namespace

}  // namespace holvane
