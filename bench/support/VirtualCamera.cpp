/*
 * Builds the camera extension around a virtual scheduler and simulated services, then streams from
 * it. make() stores the output, installs the services, and creates the feed, device, provider and
 * host in that order, each later one resting on those before. start() and stop() send requests to
 * the host and run the scheduler so that the answers arrive before they return.
 */
#include "bench/support/VirtualCamera.h"

#include <expected>
#include <string>
#include <utility>

#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraDevice.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStream.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/sim/VirtualScheduler.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"

namespace bench {

using holvane::BRIOCapture;
using holvane::CameraDevice;
using holvane::CameraOutput;
using holvane::CameraProvider;

VirtualCamera::VirtualCamera()
    : scheduler(dispatch::VirtualScheduler::make()),
      capture(av::SimulatedCaptureSystem::make()),
      cameraHost(std::make_shared<cmio::SimulatedHost>()) {}

// Defined here because the header only declares platform::Environment, and unique_ptr needs the
// complete type to delete it.
VirtualCamera::~VirtualCamera() = default;

std::unique_ptr<VirtualCamera> VirtualCamera::make(const CameraOutput& output,
                                                   WatchedDispatcher::MakeWatch makeWatch) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<VirtualCamera> camera(new VirtualCamera());
    auto defaults = std::make_shared<foundation::MemoryUserDefaults>();
    // Stored before the device is made, as the device is handed these defaults.
    defaults->setObject(std::string(CameraDevice::storageKey), holvane::storedValue(output));

    platform::Services services;
    services.dispatcher = std::make_shared<WatchedDispatcher>(
        camera->scheduler, BRIOCapture::queueLabel, std::move(makeWatch));
    services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
    services.standardDefaults = defaults;
    services.captureSystem = camera->capture;
    services.cameraService = camera->cameraHost;
    // Set up before the feed, whose constructor is passed no services.
    camera->environment_ = std::make_unique<platform::Environment>(std::move(services));

    camera->feed_ = std::make_shared<BRIOCapture>();
    auto device = CameraDevice::make(camera->feed_, defaults);
    if (!device) {
        // Returning here destroys the partly built camera along with its environment.
        return nullptr;
    }
    camera->device_ = *device;
    auto provider = CameraProvider::make(camera->device_);
    if (!provider) {
        return nullptr;
    }
    camera->provider_ = *provider;
    cmio::Provider::startService(camera->provider_->provider());
    camera->host_ = cmio::Host::make(camera->provider_->provider());
    camera->stream_ = camera->device_->source()->stream();
    return camera;
}

bool VirtualCamera::start() {
    bool started = false;
    host_->connect(client, [&](std::expected<void, cmio::Error> connected) {
        if (connected) {
            host_->startStream(client, stream_, [&](std::expected<void, cmio::Error> result) {
                started = result.has_value();
            });
        }
    });
    scheduler->runUntilIdle();
    // A successful answer alone does not count: without a capture session no camera is feeding the
    // stream. What is still queued is dropped so that it cannot run later.
    if (!started || capture->sessions().empty()) {
        scheduler->discardPending();
        return false;
    }
    return true;
}

void VirtualCamera::stop() {
    // The answer is ignored, so stopping a stream that never started is not reported.
    host_->stopStream(client, stream_, [](std::expected<void, cmio::Error>) {});
    scheduler->runUntilIdle();
    scheduler->discardPending();
}

}  // namespace bench
