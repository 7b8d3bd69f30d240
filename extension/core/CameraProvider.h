#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "platform/cmio/Error.h"
#include "platform/cmio/ProviderSource.h"

namespace cmio {
class Provider;
}

namespace holvane {

class CameraDevice;

// The extension's provider: the object the camera service talks to first. It owns the one
// device, registers it once at construction, accepts every client and answers the manufacturer.
// Lives on the main queue, which is the framework provider's client queue (a debug build stops at
// an entry point called from any other).
class CameraProvider final : public cmio::ProviderSource,
                             public std::enable_shared_from_this<CameraProvider> {
    struct Token {};

  public:
    static constexpr std::string_view manufacturer = "Holvane";

    CameraProvider(Token, std::shared_ptr<CameraDevice> camera);

    // Creates the framework provider on the main queue and adds the camera's device to it; fails
    // with the framework's error when the device cannot be added, and the camera's registry then
    // stays empty.
    static std::expected<std::shared_ptr<CameraProvider>, cmio::Error> make(
        std::shared_ptr<CameraDevice> camera);

    std::expected<void, cmio::Error> connectClient(const cmio::Client& client) override;
    void disconnectClient(const cmio::Client& client) override;
    cmio::PropertySet availableProperties() const override;
    std::expected<cmio::ProviderProperties, cmio::Error> providerProperties(
        const cmio::PropertySet& properties) override;
    std::expected<void, cmio::Error> setProviderProperties(
        const cmio::ProviderProperties& properties) override;

    const std::shared_ptr<cmio::Provider>& provider() const { return provider_; }
    const std::shared_ptr<CameraDevice>& camera() const { return camera_; }

  private:
    std::shared_ptr<cmio::Provider> provider_;  // main, set once by make()
    const std::shared_ptr<CameraDevice> camera_;
};

}  // namespace holvane
