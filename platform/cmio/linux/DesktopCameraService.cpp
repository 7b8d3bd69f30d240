/*
 * Carries a provider's devices to two outlets, a PipeWire node and objects on the session bus.
 * make wires up both; from then on registrationChanged brings a device in, reads its properties
 * and first stream format, and passes them to the node publisher and, through onBus, to the bus's
 * loop. Events come back the other way: a consumer's link is moved to the client queue, becomes a
 * client of the Host and starts the stream. The host, device, stream, generation and failure
 * fields carry no lock, so code that touches them has to run on the client queue.
 */
#include "platform/cmio/linux/DesktopCameraService.h"

#include <sdbus-c++/IConnection.h>

#include <utility>
#include <vector>

#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/Device.h"
#include "platform/cmio/DeviceSource.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"
#include "platform/cmio/StreamSource.h"
#include "platform/cmio/linux/BusConnection.h"
#include "platform/cmio/linux/BusContract.h"
#include "platform/cmio/linux/BusObjects.h"
#include "platform/dispatch/Queue.h"

namespace cmio {

namespace {

// The identity is built from the link number alone, so consumerUnlinked can rebuild the client
// that consumerLinked connected: link 42 gives "pipewire-link-42" both times.
Client consumerClient(uint32_t link) {
    return Client{"pipewire-link-" + std::to_string(link), 0, "pipewire"};
}

std::optional<std::string> textOf(const PropertiesDictionary& properties, std::string_view name) {
    if (const auto* value = valueAs<std::string>(properties, name)) {
        return *value;
    }
    return std::nullopt;
}

}  // namespace

// The private Token steers construction through make, because shared_from_this in consumerLinked
// needs an object that a shared_ptr already owns.
DesktopCameraService::DesktopCameraService(Token, DesktopCameraConfiguration configuration)
    : configuration_(std::move(configuration)) {}

DesktopCameraService::~DesktopCameraService() {
    close();
}

std::shared_ptr<DesktopCameraService> DesktopCameraService::make(
    DesktopCameraConfiguration configuration, std::shared_ptr<dispatch::Queue> clientQueue,
    PublisherFactory publisher, std::shared_ptr<dispatch::Queue> busQueue,
    std::unique_ptr<sdbus::IConnection> claimed) {
    auto service = std::make_shared<DesktopCameraService>(Token{}, std::move(configuration));
    std::weak_ptr<DesktopCameraService> weak = service;
    // Publisher events may arrive on another thread, so those that touch the service's state are
    // queued here. The weak pointer keeps waiting work from prolonging the service's life; work
    // that finds it gone does nothing.
    auto onMain = [weak, clientQueue](auto work) {
        clientQueue->async([weak, work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    };

    NodePublisher::Events events;
    // This event, node and notice log straight from the publisher's thread, so the configured log
    // function has to accept calls from more than one thread.
    events.connection = [weak](bool reached) {
        if (auto self = weak.lock()) {
            self->log(reached ? "connected to PipeWire"
                              : "PipeWire is not running; trying again every second");
        }
    };
    events.node = [weak](std::optional<uint32_t> node, const NodeFormat& format) {
        if (auto self = weak.lock()) {
            const auto size = std::to_string(format.width) + "x" + std::to_string(format.height) +
                              " at " + std::to_string(format.rate.numerator) + "/" +
                              std::to_string(format.rate.denominator);
            self->log(node ? "node " + std::to_string(*node) + " published: " + size
                           : "node removed: " + size);
        }
    };
    events.notice = [weak](const std::string& line) {
        if (auto self = weak.lock()) {
            self->log(line);
        }
    };
    events.consumerLinked = [onMain](uint32_t link) {
        onMain([link](DesktopCameraService& self) { self.consumerLinked(link); });
    };
    events.consumerUnlinked = [onMain](uint32_t link) {
        onMain([link](DesktopCameraService& self) { self.consumerUnlinked(link); });
    };
    // The events are filled in before this call because a publisher may report at once:
    // PipeWireSession starts its loop in its constructor.
    service->pipeWire_ = publisher(std::move(events));
    if (busQueue == nullptr) {
        return service;
    }
    service->busObjects_ = std::make_unique<BusObjects>(service->configuration_, clientQueue);
    auto* objects = service->busObjects_.get();
    // The callback holds its own copy of the log function and a plain pointer to the bus objects,
    // not the service. That pointer stays good only because the destructor calls close before the
    // members go.
    service->bus_ = std::make_shared<BusConnection>(
        std::string(bus::serviceName),
        [log = service->configuration_.log, objects](sdbus::IConnection* connection,
                                                     const std::string& why) {
            if (log) {
                log(connection ? "on the session bus as " + std::string(bus::serviceName)
                               : why + "; trying again every second");
            }
            objects->connected(connection);
        },
        service->configuration_.retry, std::move(busQueue), std::move(claimed));
    // Before the loop starts, so that it sees the objects whole.
    objects->answerThrough(service->bus_);
    service->bus_->start();
    return service;
}

void DesktopCameraService::close() {
    if (pipeWire_) {
        pipeWire_->close();
    }
    if (bus_) {
        // The objects go before the connection they were made on.
        onBus([](BusObjects& objects) { objects.connected(nullptr); });
        bus_->close();
    }
}

// Without a bus the work is dropped, so callers need not check. It runs later on the bus's loop,
// which is why callers capture values such as the generation and never this.
void DesktopCameraService::onBus(std::function<void(BusObjects&)> work) {
    if (bus_) {
        bus_->post([objects = busObjects_.get(), work = std::move(work)](sdbus::IConnection*) {
            work(*objects);
        });
    }
}

void DesktopCameraService::log(const std::string& line) const {
    if (configuration_.log) {
        configuration_.log(line);
    }
}

void DesktopCameraService::startProvider(const std::shared_ptr<Provider>& provider) {
    hostFor(provider);
}

void DesktopCameraService::registrationChanged(RegistrationEvent::Kind kind,
                                               const std::shared_ptr<Provider>& provider,
                                               const std::shared_ptr<Device>& device) {
    // The host comes first, so that it exists by the time a consumer links to the node that
    // deviceAdded publishes.
    hostFor(provider);
    if (kind == RegistrationEvent::Kind::add) {
        deviceAdded(device);
    } else {
        deviceRemoved(device);
    }
}

void DesktopCameraService::hostFor(const std::shared_ptr<Provider>& provider) {
    // The same provider keeps its host, and with it the clients already connected; only a
    // different provider gets a new one, which is then handed to the bus objects.
    if (host_ && host_->provider() == provider) {
        return;
    }
    host_ = Host::make(provider);
    onBus([host = host_](BusObjects& objects) { objects.serve(host); });
}

void DesktopCameraService::deviceAdded(const std::shared_ptr<Device>& device) {
    auto streams = device->streams();
    auto deviceSource = device->source();
    auto streamSource = streams.empty() ? nullptr : streams.front()->source();
    // A device without a source, or whose first stream is missing or has none, is passed over
    // before any field changes, so the current device stays in place.
    if (!deviceSource || !streamSource) {
        return;
    }
    // The framework calls the service on the client queue, where the sources answer: what the
    // device holds is read here and now.
    auto answer = deviceSource->deviceProperties(
        {configuration_.modeProperty, configuration_.statusProperty});
    // The conditional yields a temporary in both cases, and binding it to the reference keeps it
    // alive to the end of the method.
    const auto& properties = answer ? answer->propertiesDictionary() : PropertiesDictionary{};
    auto mode = textOf(properties, configuration_.modeProperty).value_or("");
    auto status = textOf(properties, configuration_.statusProperty).value_or("");

    device_ = device;
    stream_ = streams.front();
    failure_.reset();
    // A device can arrive already failing. Its node has no consumers yet, so the status is only
    // remembered here, and consumerLinked passes it on.
    if (configuration_.failsConsumers && configuration_.failsConsumers(status)) {
        failure_ = status;
    }
    // The number ties later changed and remove work on the bus's loop to this add: the first
    // device is 1, the next 2.
    const auto generation = ++generation_;
    log("device " + std::to_string(generation) + " added: " + status);
    onBus([generation, device, stream = stream_, mode, status](BusObjects& objects) {
        objects.add(generation, device, stream, mode, status);
    });

    const auto formats = streamSource->formats();
    // From here on only the node is at stake: with no format or no usable rate the device stays
    // current and on the bus, but no node is published.
    if (formats.empty()) {
        return;
    }
    const auto& format = formats.front();
    const auto dimensions = format.formatDescription().dimensions();
    auto rate = FrameRate::of(format.minFrameDuration());
    if (!rate) {
        log("the stream's frame duration has no PipeWire rate; no node published");
        return;
    }
    pipeWire_->publish(
        NodeFormat{device->localizedName(), dimensions.width, dimensions.height, *rate});
}

void DesktopCameraService::deviceRemoved(const std::shared_ptr<Device>& device) {
    // A removal that names a device already replaced must not take down its successor's node.
    if (device != device_) {
        return;
    }
    log("device " + std::to_string(generation_) + " removed");
    device_.reset();
    stream_.reset();
    failure_.reset();
    pipeWire_->unpublish();
    onBus([generation = generation_](BusObjects& objects) { objects.remove(generation); });
}

void DesktopCameraService::consumerLinked(uint32_t link) {
    // The event waited on the client queue, and the device may have been removed meanwhile; the
    // link is then ended without ever entering consumers_.
    if (!host_ || !stream_) {
        pipeWire_->unlink(link);
        return;
    }
    if (consumers_.empty()) {
        log("first consumer linked (link " + std::to_string(link) + ")");
    }
    consumers_.insert(link);
    if (failure_) {
        pipeWire_->fail(*failure_);
    }
    auto self = shared_from_this();
    const auto client = consumerClient(link);
    // The callbacks hold the service strongly until the host has answered, and the stream as it
    // was at linking, even if stream_ changes before then.
    host_->connect(client, [self, client, link, stream = stream_](std::expected<void, Error>) {
        self->host_->startStream(client, stream, [self, link](std::expected<void, Error> started) {
            if (started) {
                return;
            }
            const auto refusal = BusError::of(started.error(), self->configuration_.errorCases);
            self->log("consumer link " + std::to_string(link) + " refused: " + refusal.name + " " +
                      refusal.message);
            // The link stays in consumers_ here; consumerUnlinked takes it out once the publisher
            // reports it gone.
            self->pipeWire_->unlink(link);
        });
    });
}

void DesktopCameraService::consumerUnlinked(uint32_t link) {
    // A link that was turned away in consumerLinked, or already reported gone, has no client to
    // disconnect.
    if (consumers_.erase(link) == 0) {
        return;
    }
    if (consumers_.empty()) {
        log("last consumer left (link " + std::to_string(link) + ")");
    }
    if (host_) {
        host_->disconnect(consumerClient(link));
    }
}

void DesktopCameraService::propertiesChanged(const std::shared_ptr<Device>& device,
                                             const PropertiesDictionary& properties) {
    if (device != device_) {
        return;
    }
    auto mode = textOf(properties, configuration_.modeProperty);
    auto status = textOf(properties, configuration_.statusProperty);
    if (!mode && !status) {
        return;
    }
    // Only a status can alter the failure state; a change of mode alone leaves it. A failing
    // status is passed on each time, while recover is called only when a failure was in force.
    if (status) {
        log("status " + *status);
        if (configuration_.failsConsumers && configuration_.failsConsumers(*status)) {
            failure_ = *status;
            pipeWire_->fail(*status);
        } else if (failure_) {
            failure_.reset();
            pipeWire_->recover();
        }
    }
    onBus([generation = generation_, mode, status](BusObjects& objects) {
        objects.changed(generation, mode, status);
    });
}

void DesktopCameraService::sendSample(const std::shared_ptr<Stream>&,
                                      const std::shared_ptr<cm::SampleBuffer>& buffer,
                                      uint32_t discontinuity, uint64_t hostTimeInNanoseconds) {
    if (pipeWire_) {
        // Any nonzero discontinuity value becomes the one flag, and the host time becomes the
        // frame's presentation time.
        pipeWire_->send(buffer, discontinuity != 0, hostTimeInNanoseconds);
    }
}

}  // namespace cmio
