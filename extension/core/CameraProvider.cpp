/*
 * Sets up the framework provider around the camera and answers its calls, all on the main queue.
 * make() works in a fixed order: build this object, create the framework provider on it, add the
 * camera's device, and only then hand the camera its registry. After that the object keeps no
 * state about clients or written properties; it just accepts them.
 */
#include "extension/core/CameraProvider.h"

#include <cassert>
#include <string>

#include "extension/core/CameraDevice.h"
#include "platform/cmio/PropertyName.h"
#include "platform/cmio/Provider.h"
#include "platform/dispatch/Queue.h"

namespace holvane {

CameraProvider::CameraProvider(Token, std::shared_ptr<CameraDevice> camera)
    : camera_(std::move(camera)) {}

std::expected<std::shared_ptr<CameraProvider>, cmio::Error> CameraProvider::make(
    std::shared_ptr<CameraDevice> camera) {
    auto provider = std::make_shared<CameraProvider>(Token{}, std::move(camera));
    // weak_from_this() yields a usable pointer only once a shared_ptr owns the object, so this
    // cannot move into the constructor. The weak pointer also avoids handing the framework
    // provider shared ownership of its own owner.
    provider->provider_ = cmio::Provider::make(provider->weak_from_this(), dispatch::Queue::main());
    auto added = provider->provider_->addDevice(provider->camera_->device());
    if (!added) {
        return std::unexpected(added.error());
    }
    // Left until the device has been added, because the camera starts announcing changes and
    // registering rebuilt devices once it has a registry.
    provider->camera_->setRegistry(provider->provider_);
    return provider;
}

std::expected<void, cmio::Error> CameraProvider::connectClient(const cmio::Client&) {
    assert(dispatch::Queue::main()->isCurrent());
    return {};
}

void CameraProvider::disconnectClient(const cmio::Client&) {
    assert(dispatch::Queue::main()->isCurrent());
}

cmio::PropertySet CameraProvider::availableProperties() const {
    assert(dispatch::Queue::main()->isCurrent());
    return cmio::PropertySet{std::string(cmio::property::providerManufacturer)};
}

std::expected<cmio::ProviderProperties, cmio::Error> CameraProvider::providerProperties(
    const cmio::PropertySet& properties) {
    assert(dispatch::Queue::main()->isCurrent());
    cmio::ProviderProperties answer{cmio::PropertiesDictionary{}};
    // Only requested properties are filled in; a request without the manufacturer gets an empty
    // answer.
    if (properties.contains(cmio::property::providerManufacturer)) {
        answer.setManufacturer(std::string(manufacturer));
    }
    return answer;
}

std::expected<void, cmio::Error> CameraProvider::setProviderProperties(
    const cmio::ProviderProperties&) {
    // Reports success but stores nothing, so a write has no effect on later answers.
    assert(dispatch::Queue::main()->isCurrent());
    return {};
}

}  // namespace holvane
