/*
 * Exercises the camera's provider as a client would see it, through the simulated host of
 * CameraFixture, and its construction on its own. Requests to the host answer through a callback,
 * so the helpers send a request, call run() to let the queued work happen, and only then look at
 * the reply. The provider offers one readable property, accepts writes without acting on them, and
 * registers the camera's device with the framework when it is made.
 */
#include "extension/core/CameraProvider.h"

#include <gtest/gtest.h>

#include "platform/cmio/Device.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Provider.h"
#include "tests/extension/core/CameraFixture.h"

namespace holvane {

namespace {

const std::string manufacturer(cmio::property::providerManufacturer);

class CameraProviderTest : public CameraFixture {
  protected:
    // The callback writes to a local by reference, so run() has to deliver the reply before this
    // returns. If no reply comes, the expectation records it and the caller gets a "no reply"
    // error instead of an empty optional. ASSERT_TRUE can't be used here, since it needs a
    // function that returns void.
    std::expected<cmio::PropertiesDictionary, cmio::Error> query(cmio::PropertySet names) {
        std::optional<std::expected<cmio::PropertiesDictionary, cmio::Error>> result;
        host->providerProperties(std::move(names), [&](auto answer) { result.emplace(answer); });
        run();
        EXPECT_TRUE(result);
        return result.value_or(std::unexpected(cmio::Error{"no reply", -1}));
    }
    // Works like query(): a missing reply becomes an error, so it can't pass for a successful
    // write.
    std::expected<void, cmio::Error> write(cmio::PropertiesDictionary properties) {
        std::optional<std::expected<void, cmio::Error>> result;
        host->setProviderProperties(std::move(properties),
                                    [&](auto answer) { result.emplace(answer); });
        run();
        EXPECT_TRUE(result);
        return result.value_or(std::unexpected(cmio::Error{"no reply", -1}));
    }
};

TEST_F(CameraProviderTest, RegistersTheCameraOnTheMainQueue) {
    const auto& framework = provider->provider();
    EXPECT_EQ(framework->source(), provider);
    EXPECT_EQ(framework->clientQueue(), dispatch::Queue::main());
    EXPECT_EQ(framework->devices(), std::vector{camera->device()});
    // The link runs both ways: the framework provider lists the device, and the camera keeps that
    // provider as its registry.
    EXPECT_EQ(camera->registry(), framework);
    EXPECT_EQ(provider->camera(), camera);
}

TEST_F(CameraProviderTest, AnswersOnlyTheManufacturer) {
    struct Case {
        const char* name;
        cmio::PropertySet asked;
        bool answered;
    };
    // Unknown names are left out of the answer and never turn it into an error. An empty request
    // gets an empty answer, not everything. The device model is a real property name, but it isn't
    // one the provider answers.
    const Case cases[] = {
        {"the manufacturer", {manufacturer}, true},
        {"the manufacturer and more", {manufacturer, "4cc_nope_glob_0000"}, true},
        {"nothing", {}, false},
        {"only what the provider does not offer",
         {"4cc_nope_glob_0000", std::string(cmio::property::deviceModel)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = query(c.asked);
        ASSERT_TRUE(answer);
        if (c.answered) {
            EXPECT_EQ(*answer, (cmio::PropertiesDictionary{
                                   {manufacturer, {std::string("Holvane"), std::nullopt}}}));
        } else {
            EXPECT_TRUE(answer->empty());
        }
    }
    std::optional<std::expected<cmio::PropertySet, cmio::Error>> available;
    host->providerAvailableProperties([&](auto answer) { available.emplace(answer); });
    run();
    // The optional tells whether a reply came, the expected inside it whether the reply was a
    // success; both must hold before the double dereference below.
    ASSERT_TRUE(available && *available);
    EXPECT_EQ(**available, cmio::PropertySet{manufacturer});
}

TEST_F(CameraProviderTest, EveryWriteSucceedsAndChangesNothing) {
    // The writes cover another text, a number where text belongs, a missing value and a
    // 65536-character text under an unknown name. All go to the same provider, so a change left by
    // one would show in the next reading.
    const cmio::PropertiesDictionary writes[] = {
        {},
        {{manufacturer, {std::string("Other"), std::nullopt}}},
        {{manufacturer, {int64_t{3}, std::nullopt}}},
        {{manufacturer, {}}},
        {{"4cc_nope_glob_0000", {std::string(1 << 16, 'x'), std::nullopt}}},
    };
    for (const auto& written : writes) {
        EXPECT_TRUE(write(written));
        auto answer = query({manufacturer});
        ASSERT_TRUE(answer);
        EXPECT_EQ(cmio::ProviderProperties(*answer).manufacturer(), "Holvane");
    }
}

TEST_F(CameraProviderTest, ClientsComeAndGoWithoutATrace) {
    // The second round shows that clients who have left can connect again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(connect(alice));
        ASSERT_TRUE(connect(bob));
        host->disconnect(alice);
        host->disconnect(bob);
        run();
    }
    EXPECT_EQ(camera->clients(), 0);
    EXPECT_EQ(camera->state(), CameraStatus::State::idle);
    EXPECT_TRUE(feed->starts.empty());
    EXPECT_TRUE(notices.empty());
}

TEST(CameraProviderConstructionTest, FailsWithTheErrorOfAddingTheDevice) {
    // Declared first so that it is destroyed last, after the camera and the providers that run in
    // it. The fixture isn't used because it already has a provider of its own.
    SimulatedEnvironment env;
    auto made = CameraDevice::make(std::make_shared<RecordingFeed>(),
                                   std::make_shared<foundation::MemoryUserDefaults>());
    ASSERT_TRUE(made);
    auto camera = *made;
    // A device that some other provider already holds cannot be added again.
    auto elsewhere = cmio::Provider::make({}, dispatch::Queue::main());
    ASSERT_TRUE(elsewhere->addDevice(camera->device()));

    auto provider = CameraProvider::make(camera);
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error(), cmio::frameworkError(cmio::FrameworkError::deviceAlreadyAdded));
    // A failed make must not leave the camera pointing at a provider that was never handed out.
    EXPECT_EQ(camera->registry(), nullptr);
}

}  // namespace

}  // namespace holvane
