/*
 * Lets tests drive the whole camera as if its asynchronous calls were ordinary functions. The
 * build method chains device, provider and host over the recording feed and an in-memory defaults
 * store, and the client helpers then go through that host. A reply may depend on scheduled work,
 * so they share one template that runs virtual time until idle and hands back the answer. Notices
 * and registration events pile up meanwhile, and the query methods near the end filter them for
 * assertions.
 */
#include "tests/extension/core/CameraFixture.h"

#include "extension/core/CameraProperty.h"
#include "platform/cmio/Device.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"

namespace holvane {

namespace {

template <class T>
std::expected<T, cmio::Error> settle(SimulatedEnvironment& env,
                                     std::function<void(cmio::Host::Reply<T>)> call) {
    // The reply lambda writes to this local by reference, so the reply has to come before the
    // scheduler goes idle and this function returns. The outer optional tells "never replied"
    // apart from a reply that carries an error.
    std::optional<std::expected<T, cmio::Error>> result;
    call([&](std::expected<T, cmio::Error> answer) { result.emplace(std::move(answer)); });
    env.scheduler().runUntilIdle();
    // This check is non-fatal, since a function returning a value cannot use ASSERT. A missing
    // reply therefore marks the test failed and still yields an error with code -1 to the caller.
    EXPECT_TRUE(result.has_value()) << "the host never replied";
    return result.value_or(std::unexpected(cmio::Error{"no reply", -1}));
}

}  // namespace

std::string textOf(const cmio::PropertyState& state) {
    if (state.value) {
        if (const auto* text = std::get_if<std::string>(&*state.value)) {
            return *text;
        }
    }
    // A missing value and a value of another type both end here, so a comparison with the expected
    // text fails readably instead of throwing.
    return "<no text>";
}

CameraOutput outputOf(uint32_t location, int32_t width, int32_t height, int64_t milliFPS) {
    // The rate is given in thousandths of a frame per second, so 30000 means 30 fps.
    return CameraOutput{location, VideoMode{{width, height}, {milliFPS}}};
}

void CameraFixture::SetUp() {
    // Tests that need a stored selection can call build again with one. That replaces defaults,
    // camera, provider and host, but feed and notices keep what they have already recorded.
    build(std::nullopt);
}

void CameraFixture::build(std::optional<foundation::DefaultsValue> stored) {
    // The value goes in under the device's own storage key before the device is made, so it is
    // already there when the device is handed the store.
    defaults = stored ? std::make_shared<foundation::MemoryUserDefaults>(
                            std::map<std::string, foundation::DefaultsValue>{
                                {std::string(CameraDevice::storageKey), *stored}})
                      : std::make_shared<foundation::MemoryUserDefaults>();
    auto made = CameraDevice::make(feed, defaults);
    ASSERT_TRUE(made);
    camera = *made;
    auto published = CameraProvider::make(camera);
    ASSERT_TRUE(published);
    provider = *published;
    host = cmio::Host::make(provider->provider());
    // The tests count the attempts that follow the set-up's own registration.
    env.cameraHost()->clearRegistrationEvents();
    // The handler is installed before the service starts, so that a notice sent during the start
    // would be recorded too.
    env.cameraHost()->setNoticeHandler([this](const auto& device, const auto& properties) {
        notices.push_back({device, properties});
    });
    cmio::Provider::startService(provider->provider());
}

void CameraFixture::run() {
    // Runs pending work to the end, for tests that act on the feed or the host without going
    // through a settling helper.
    env.scheduler().runUntilIdle();
}

void CameraFixture::advance(std::chrono::nanoseconds duration) {
    env.scheduler().advance(duration);
}

dispatch::Time CameraFixture::now() const {
    return env.scheduler().now();
}

std::expected<void, cmio::Error> CameraFixture::connect(const cmio::Client& client) {
    // As with the other client calls below, the scheduler is drained before this returns, so work
    // queued earlier has run by then as well.
    return settle<void>(env, [&](auto reply) { host->connect(client, reply); });
}

std::expected<void, cmio::Error> CameraFixture::start(const cmio::Client& client) {
    return settle<void>(env,
                        [&](auto reply) { host->startStream(client, frameworkStream(), reply); });
}

std::expected<void, cmio::Error> CameraFixture::stop(const cmio::Client& client) {
    return settle<void>(env,
                        [&](auto reply) { host->stopStream(client, frameworkStream(), reply); });
}

std::expected<void, cmio::Error> CameraFixture::writeDevice(cmio::PropertiesDictionary properties) {
    return settle<void>(
        env, [&](auto reply) { host->setDeviceProperties(camera->device(), properties, reply); });
}

std::expected<void, cmio::Error> CameraFixture::writeMode(std::string text) {
    // The text is passed on unchecked, which lets a test write a malformed mode and look at the
    // error that comes back.
    return writeDevice({{propertyName(CameraProperty::mode), {std::move(text), std::nullopt}}});
}

std::expected<cmio::PropertiesDictionary, cmio::Error> CameraFixture::readDevice(
    cmio::PropertySet names) {
    return settle<cmio::PropertiesDictionary>(
        env, [&](auto reply) { host->deviceProperties(camera->device(), names, reply); });
}

std::expected<void, cmio::Error> CameraFixture::writeStream(cmio::PropertiesDictionary properties) {
    return settle<void>(
        env, [&](auto reply) { host->setStreamProperties(frameworkStream(), properties, reply); });
}

std::expected<cmio::PropertiesDictionary, cmio::Error> CameraFixture::readStream(
    cmio::PropertySet names) {
    return settle<cmio::PropertiesDictionary>(
        env, [&](auto reply) { host->streamProperties(frameworkStream(), names, reply); });
}

std::expected<void, cmio::Error> CameraFixture::writeProvider(
    cmio::PropertiesDictionary properties) {
    return settle<void>(env, [&](auto reply) { host->setProviderProperties(properties, reply); });
}

std::expected<cmio::PropertiesDictionary, cmio::Error> CameraFixture::readProvider(
    cmio::PropertySet names) {
    return settle<cmio::PropertiesDictionary>(
        env, [&](auto reply) { host->providerProperties(names, reply); });
}

std::vector<std::string> CameraFixture::statusNotices() const {
    std::vector<std::string> texts;
    for (const auto& notice : notices) {
        auto entry = notice.properties.find(propertyName(CameraProperty::status));
        if (entry != notice.properties.end()) {
            // Notices without a status are skipped, but one whose status holds no text still adds
            // "<no text>", so order and count stay true. A notice carrying both status and mode
            // shows up in both lists.
            texts.push_back(textOf(entry->second));
        }
    }
    return texts;
}

std::vector<std::string> CameraFixture::modeNotices() const {
    std::vector<std::string> texts;
    for (const auto& notice : notices) {
        auto entry = notice.properties.find(propertyName(CameraProperty::mode));
        if (entry != notice.properties.end()) {
            texts.push_back(textOf(entry->second));
        }
    }
    return texts;
}

std::vector<std::pair<dispatch::Time, bool>> CameraFixture::addAttempts() const {
    std::vector<std::pair<dispatch::Time, bool>> attempts;
    // Covers the events since build cleared them. Refused adds are kept with accepted set to
    // false, so retries and their spacing can be checked.
    for (const auto& event : env.cameraHost()->registrationEvents()) {
        if (event.kind == cmio::RegistrationEvent::Kind::add) {
            attempts.emplace_back(event.time, event.accepted);
        }
    }
    return attempts;
}

std::size_t CameraFixture::removeAttempts() const {
    std::size_t count = 0;
    for (const auto& event : env.cameraHost()->registrationEvents()) {
        // Removals count whether or not they were accepted.
        count += event.kind == cmio::RegistrationEvent::Kind::remove ? 1 : 0;
    }
    return count;
}

std::shared_ptr<cmio::Stream> CameraFixture::frameworkStream() const {
    // Looked up afresh on each call, so the helpers follow the current camera after a rebuild.
    return camera->source()->stream();
}

}  // namespace holvane
