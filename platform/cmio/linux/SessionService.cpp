/*
 * Connects one camera to its session: the framework's device becomes a PipeWire node, and its
 * provider, device and stream become D-Bus objects. Framework callbacks update the current device
 * and post a matching change to the bus loop, which alone touches the bus model; bus method calls
 * go to the host, and its answers are posted back to that loop. PipeWire link events are moved to
 * the client queue, where each link is connected to the host as a client of its own. A generation
 * number ties late answers and posted work to the device they were meant for.
 */
#include "platform/cmio/linux/SessionService.h"

#include <sdbus-c++/sdbus-c++.h>

#include <future>
#include <utility>
#include <vector>

#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/Device.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"
#include "platform/cmio/linux/BusConnection.h"
#include "platform/cmio/linux/BusNames.h"
#include "platform/cmio/linux/BusValue.h"
#include "platform/dispatch/Queue.h"

namespace cmio {

namespace {

using BusProperties = std::map<std::string, sdbus::Variant>;
using BusFormat = sdbus::Struct<std::string, int32_t, int32_t, BusTime, BusTime>;

std::string text(std::string_view view) {
    return std::string(view);
}

// Takes the most significant byte first, so the code 0x41424344 gives "ABCD": shift 24 yields
// 0x41, and shift 0 yields 0x44. The result is four bytes long whatever they hold, since nothing
// is trimmed or checked for being printable.
std::string fourCCText(cm::FourCC code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text.push_back(static_cast<char>((code >> shift) & 0xff));
    }
    return text;
}

// Link 42 becomes "pipewire-link-42". consumerLinked and consumerUnlinked both build their client
// here, so that connecting and disconnecting name the same one; keep the result dependent on the
// link number alone.
Client consumerClient(uint32_t link) {
    return Client{"pipewire-link-" + std::to_string(link), 0, "pipewire"};
}

// Gives nullopt when valueAs finds no string under the name, which lets callers tell "not
// reported" from an empty text. The text is copied, so it outlives the dictionary.
std::optional<std::string> textOf(const PropertiesDictionary& properties, std::string_view name) {
    if (const auto* value = valueAs<std::string>(properties, name)) {
        return *value;
    }
    return std::nullopt;
}

}  // namespace

// What the bus shows, owned by the bus's loop.
struct SessionService::BusModel {
    struct DeviceObjects {
        // Ends the device's object path and is compared by posted work, which gives up when
        // another device has taken this place in the meantime.
        uint64_t generation = 0;
        std::shared_ptr<Device> device;
        std::shared_ptr<Stream> stream;
        std::string mode;
        std::string status;
        // Set once the framework has answered with mode and status. Until then the device may
        // already be exported, but announceDevice stays quiet about it.
        bool known = false;
        // This object and stream_ are made together in exportDevice and dropped together, so a
        // null device_ means that neither is on the bus. Being declared after the texts, both are
        // destroyed before the mode and status their getters read.
        std::unique_ptr<sdbus::IObject> device_;
        std::unique_ptr<sdbus::IObject> stream_;
    };

    std::shared_ptr<Host> host;
    std::unique_ptr<sdbus::IObject> root;
    std::unique_ptr<sdbus::IObject> provider;
    std::optional<DeviceObjects> device;
};

namespace {

sdbus::Error busErrorOf(const Error& error, const ErrorCases& cases) {
    const auto busError = BusError::of(error, cases);
    return sdbus::Error(busError.name, busError.message);
}

// Asks the framework through the host and waits for its answer on the bus's loop. Only the
// Mode property's setter does this, as sdbus-c++ 1.2 answers property writes at once; every
// method answers later instead.
void await(std::function<void(Host::Reply<void>)> call, const SessionConfiguration& configuration) {
    // Shared with the reply, because an answer may come after the wait below has timed out and
    // must still find a promise to fill.
    auto promise = std::make_shared<std::promise<std::expected<void, Error>>>();
    auto answer = promise->get_future();
    // Fills the promise straight from the answering thread. Posting the answer to the bus's loop,
    // as replyOnBus does, would not work here: that loop is blocked in the wait below and could
    // not run it.
    call([promise](std::expected<void, Error> result) { promise->set_value(std::move(result)); });
    // Holds up the whole bus loop for up to answerTimeout, so other calls and posted answers wait
    // as well.
    if (answer.wait_for(configuration.answerTimeout) != std::future_status::ready) {
        throw sdbus::Error("org.freedesktop.DBus.Error.Timeout", "the camera did not answer");
    }
    if (auto result = answer.get(); !result) {
        throw busErrorOf(result.error(), configuration.errorCases);
    }
}

// One method call waiting for the camera's answer, on the connection it came in on.
template <class... Results>
struct PendingCall {
    sdbus::Result<Results...> result;
    sdbus::IConnection* connection = nullptr;
};

// The reply a host call gets for a method call: it hands the answer to the bus's loop, where
// send turns a success into the method's results and a refusal becomes the D-Bus error. The
// client queue never waits for the bus, and the bus goes on answering while it waits.
template <class T, class... Results, class Send>
Host::Reply<T> replyOnBus(BusConnection& bus, sdbus::Result<Results...>&& result,
                          sdbus::IConnection* connection, const ErrorCases& cases, Send send) {
    // sdbus::Result can only be moved, while a Host::Reply must be copyable to be stored and
    // passed on. The shared pointer lets the copies of the reply refer to the one result.
    auto pending = std::make_shared<PendingCall<Results...>>(
        PendingCall<Results...>{std::move(result), connection});
    return [&bus, pending, &cases, send](std::expected<T, Error> answer) {
        bus.post([pending, answer = std::move(answer), &cases, send](sdbus::IConnection* now) {
            // The connection is compared, not just tested for null: after a loss and a reconnect
            // there is a connection again, but not the one this call came in on.
            if (now == nullptr || now != pending->connection) {
                return;  // The caller's connection went away with the call.
            }
            if (!answer) {
                pending->result.returnError(busErrorOf(answer.error(), cases));
            } else if constexpr (std::is_void_v<T>) {
                send(pending->result);
            } else {
                send(pending->result, *answer);
            }
        });
    };
}

// The three calls every framework object answers on the bus, by framework property name.
struct PropertyCalls {
    std::function<void(Host::Reply<PropertySet>)> available;
    std::function<void(PropertySet, Host::Reply<PropertiesDictionary>)> read;
    std::function<void(PropertiesDictionary, Host::Reply<void>)> write;
};

// The property calls of a device or a stream: the host's three requests for that kind of object.
template <class Object>
PropertyCalls callsOf(std::shared_ptr<Host> host, std::shared_ptr<Object> object,
                      void (Host::*available)(std::shared_ptr<Object>, Host::Reply<PropertySet>),
                      void (Host::*read)(std::shared_ptr<Object>, PropertySet,
                                         Host::Reply<PropertiesDictionary>),
                      void (Host::*write)(std::shared_ptr<Object>, PropertiesDictionary,
                                          Host::Reply<void>)) {
    // The lambdas share ownership of the host and the object, so a bus object that holds them can
    // still put calls to both after the service has moved on to another device.
    return PropertyCalls{
        [host, object, available](auto reply) { ((*host).*available)(object, std::move(reply)); },
        [host, object, read](PropertySet names, auto reply) {
            ((*host).*read)(object, std::move(names), std::move(reply));
        },
        [host, object, write](PropertiesDictionary values, auto reply) {
            ((*host).*write)(object, std::move(values), std::move(reply));
        }};
}

// Asks for the available properties first: a name the object does not have is refused before
// anything is read or written.
template <class T>
void whenKnown(const PropertyCalls& calls, std::vector<std::string> names, Host::Reply<T> reply,
               std::function<void(Host::Reply<T>)> then) {
    // Exactly one path uses the reply: the failed query, the first unknown name, or then, which
    // takes it over. With "a" and "b" asked and just "a" available, the caller gets
    // unknownProperty and then does not run. An empty list of names passes straight through.
    calls.available([names = std::move(names), reply = std::move(reply),
                     then = std::move(then)](std::expected<PropertySet, Error> available) {
        if (!available) {
            return reply(std::unexpected(available.error()));
        }
        for (const auto& name : names) {
            if (!available->contains(name)) {
                return reply(std::unexpected(frameworkError(FrameworkError::unknownProperty)));
            }
        }
        then(reply);
    });
}

// Adds the three property methods to an object not yet finished; the caller registers whatever
// else it needs and then calls finishRegistration. The connection is kept in the handlers for
// replyOnBus to compare, so the object must be made anew for each connection.
void registerPropertyCalls(sdbus::IObject& object, const std::string& interface,
                           PropertyCalls calls, BusConnection& bus, sdbus::IConnection* connection,
                           const SessionConfiguration& configuration) {
    const auto& cases = configuration.errorCases;
    object.registerMethod(text(bus::availablePropertiesMethod))
        .onInterface(interface)
        .withOutputParamNames("names")
        .implementedAs(
            [calls, &bus, connection, &cases](sdbus::Result<std::vector<std::string>>&& result) {
                calls.available(
                    replyOnBus<PropertySet>(bus, std::move(result), connection, cases,
                                            [](auto& pending, const PropertySet& available) {
                                                pending.returnResults(std::vector<std::string>(
                                                    available.begin(), available.end()));
                                            }));
            });
    object.registerMethod(text(bus::getPropertiesMethod))
        .onInterface(interface)
        .withInputParamNames("names")
        .withOutputParamNames("properties")
        .implementedAs([calls, &bus, connection, &cases](sdbus::Result<BusProperties>&& result,
                                                         std::vector<std::string> names) {
            auto reply = replyOnBus<PropertiesDictionary>(
                bus, std::move(result), connection, cases,
                [](auto& pending, const PropertiesDictionary& answered) {
                    BusProperties values;
                    for (const auto& [name, state] : answered) {
                        // A property that has a state but no value is left out, so the caller can
                        // get fewer entries than the names it asked for.
                        if (state.value) {
                            values.emplace(name, busValue(*state.value));
                        }
                    }
                    pending.returnResults(values);
                });
            // Copied before names is moved into whenKnown below. As a set it also folds
            // duplicates: asking for "a", "a" and "b" reads two properties.
            const PropertySet asked(names.begin(), names.end());
            whenKnown<PropertiesDictionary>(
                calls, std::move(names), reply,
                [calls, asked](auto known) { calls.read(asked, known); });
        });
    object.registerMethod(text(bus::setPropertiesMethod))
        .onInterface(interface)
        .withInputParamNames("properties")
        .implementedAs([calls, &bus, connection, &cases](sdbus::Result<>&& result,
                                                         const BusProperties& values) {
            std::vector<std::string> names;
            PropertiesDictionary written;
            for (const auto& [name, variant] : values) {
                // Every value is converted before the host is asked anything, so one variant
                // without a framework counterpart refuses the whole call and none of the others is
                // written. sdbus-c++ turns the thrown error into the method's error reply.
                auto value = propertyValue(variant);
                if (!value) {
                    throw busErrorOf(frameworkError(FrameworkError::wrongType), cases);
                }
                names.push_back(name);
                written.emplace(name, PropertyState{std::move(*value), std::nullopt});
            }
            auto reply = replyOnBus<void>(bus, std::move(result), connection, cases,
                                          [](auto& pending) { pending.returnResults(); });
            whenKnown<void>(calls, std::move(names), reply,
                            [calls, written](auto known) { calls.write(written, known); });
        });
}

}  // namespace

SessionService::SessionService(Token, SessionConfiguration configuration)
    : configuration_(std::move(configuration)), busModel_(std::make_unique<BusModel>()) {}

SessionService::~SessionService() {
    close();
}

// Builds the service first and its PipeWire and bus sides afterwards, as their callbacks need a
// weak pointer to an object already owned by a shared_ptr.
std::shared_ptr<SessionService> SessionService::make(SessionConfiguration configuration,
                                                     std::shared_ptr<dispatch::Queue> clientQueue,
                                                     PublisherFactory publisher,
                                                     std::shared_ptr<dispatch::Queue> busQueue) {
    auto service = std::make_shared<SessionService>(Token{}, std::move(configuration));
    // The service owns the publisher and the bus connection, which hold these callbacks. A shared
    // pointer in them would form a cycle and keep the service from ever being destroyed.
    std::weak_ptr<SessionService> weak = service;
    // Moves an event from PipeWire's thread to the client queue, where the consumer set is
    // changed. The weak pointer is locked when the work runs, not when it is queued, so events
    // still waiting when the service goes are dropped.
    auto onMain = [weak, clientQueue](auto work) {
        clientQueue->async([weak, work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    };

    NodePublisher::Events events;
    // The connection, node and notice events log directly on the thread they arrive on, while
    // consumer events log on the client queue. The configured log function must therefore accept
    // calls from several threads.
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
        onMain([link](SessionService& self) { self.consumerLinked(link); });
    };
    events.consumerUnlinked = [onMain](uint32_t link) {
        onMain([link](SessionService& self) { self.consumerUnlinked(link); });
    };
    service->pipeWire_ = publisher(std::move(events));
    // Without a bus queue the service runs with PipeWire alone: bus_ stays null and onBus drops
    // its work.
    if (busQueue == nullptr) {
        return service;
    }
    service->bus_ = std::make_unique<BusConnection>(
        std::string(bus::serviceName),
        [weak](sdbus::IConnection* connection, const std::string& why) {
            if (auto self = weak.lock()) {
                self->log(connection ? "on the session bus as " + std::string(bus::serviceName)
                                     : why + "; trying again every second");
                self->busConnected(connection);
            }
        },
        service->configuration_.retry, std::move(busQueue));
    return service;
}

// The destructor calls this too, so an explicit close is followed by a second one on the same
// pipeWire_ and bus_. A shared pointer to the service cannot be taken here, since the last owner
// may already be gone.
void SessionService::close() {
    if (pipeWire_) {
        pipeWire_->close();
    }
    if (bus_) {
        // The objects go before the connection they were made on.
        onBus([this](sdbus::IConnection*) { busConnected(nullptr); });
        bus_->close();
    }
}

// The work gets the connection current when it runs, or null while the bus is away, so it has to
// cope with both. Without a bus the work is discarded, not kept for later.
void SessionService::onBus(std::function<void(sdbus::IConnection*)> work) {
    if (bus_) {
        bus_->post(std::move(work));
    }
}

void SessionService::log(const std::string& line) const {
    if (configuration_.log) {
        configuration_.log(line);
    }
}

void SessionService::startProvider(const std::shared_ptr<Provider>& provider) {
    hostFor(provider);
}

// Adds no condition of its own: what the caller found possible is what is admitted.
bool SessionService::admit(RegistrationEvent::Kind, const std::shared_ptr<Provider>&,
                           const std::shared_ptr<Device>&, bool possible) {
    return possible;
}

void SessionService::registrationChanged(RegistrationEvent::Kind kind,
                                         const std::shared_ptr<Provider>& provider,
                                         const std::shared_ptr<Device>& device) {
    // Comes before the branch because deviceAdded uses host_ without a check.
    hostFor(provider);
    if (kind == RegistrationEvent::Kind::add) {
        deviceAdded(device);
    } else {
        deviceRemoved(device);
    }
}

void SessionService::hostFor(const std::shared_ptr<Provider>& provider) {
    if (host_ && host_->provider() == provider) {
        return;
    }
    host_ = Host::make(provider);
    // The host is captured by value, so the bus loop works with the one made here even if host_
    // changes before the work runs. busConnected is then run again because it skips the provider
    // object while the model has no host; what already exists it leaves alone.
    onBus([this, host = host_](sdbus::IConnection* connection) {
        busModel_->host = host;
        busConnected(connection);
    });
}

// Makes the device the current one, then fills in the rest from two independent answers: mode and
// status lead to the announcement on the bus, the formats to the PipeWire node. Either may come
// first, and one failing does not hold back the other.
void SessionService::deviceAdded(const std::shared_ptr<Device>& device) {
    auto streams = device->streams();
    if (streams.empty()) {
        // A device without streams never becomes current, so its later removal and its property
        // changes are ignored as well.
        return;
    }
    device_ = device;
    stream_ = streams.front();
    // Taken by value into each callback below. If device 4 replaces device 3 while an answer for 3
    // is under way, isCurrent(3) is false and the answer is dropped.
    const auto generation = ++generation_;
    onBus([this, generation, device, stream = stream_](sdbus::IConnection* connection) {
        // Takes the previous device's objects off the bus before the fields their getters read are
        // filled for the new one.
        busModel_->device.reset();
        busModel_->device = BusModel::DeviceObjects{};
        busModel_->device->generation = generation;
        busModel_->device->device = device;
        busModel_->device->stream = stream;
        if (connection != nullptr) {
            // Exported but not announced yet: known is still false, and the answer to the property
            // request below makes the announcement.
            exportDevice(*connection);
        }
    });

    auto self = shared_from_this();
    host_->deviceProperties(
        device, {configuration_.modeProperty, configuration_.statusProperty},
        [self, generation](std::expected<PropertiesDictionary, Error> answer) {
            // After an error known stays false, so this device is not announced on the bus. A
            // property missing from a good answer is no error and becomes an empty text below.
            if (!answer || !self->isCurrent(generation)) {
                return;
            }
            auto mode = textOf(*answer, self->configuration_.modeProperty).value_or("");
            auto status = textOf(*answer, self->configuration_.statusProperty).value_or("");
            self->log("device " + std::to_string(generation) + " added: " + status);
            self->onBus([self, generation, mode, status](sdbus::IConnection*) {
                auto& objects = self->busModel_->device;
                // Checked a second time, now on the bus loop: the device may have been removed or
                // replaced between the check on the framework's side and this work.
                if (!objects || objects->generation != generation) {
                    return;
                }
                objects->mode = mode;
                objects->status = status;
                objects->known = true;
                self->announceDevice();
            });
        });
    host_->streamFormats(stream_, [self, generation, name = device->localizedName()](
                                      std::expected<std::vector<StreamFormat>, Error> formats) {
        if (!formats || !self->isCurrent(generation)) {
            return;
        }
        const std::vector<StreamFormat> offered = std::move(*formats);
        if (offered.empty()) {
            return;
        }
        // The node carries a single format, the stream's first. Its rate comes from the shortest
        // frame duration, hence the highest rate: a duration of 1/30 second means 30 frames per
        // second.
        const auto& format = offered.front();
        const auto dimensions = format.formatDescription().dimensions();
        auto rate = FrameRate::of(format.minFrameDuration());
        // Skips just the node; the device stays current and stays on the bus.
        if (!rate) {
            self->log("the stream's frame duration has no PipeWire rate; no node published");
            return;
        }
        self->pipeWire_->publish(NodeFormat{name, dimensions.width, dimensions.height, *rate});
    });
}

// Removal does not advance generation_, so after device 5 has gone the numbers still match. The
// null test is what rejects a late answer then.
bool SessionService::isCurrent(uint64_t generation) const {
    return device_ != nullptr && generation == generation_;
}

void SessionService::deviceRemoved(const std::shared_ptr<Device>& device) {
    // A removal that arrives for a device already replaced must not take down its successor's node
    // and objects.
    if (device != device_) {
        return;
    }
    log("device " + std::to_string(generation_) + " removed");
    device_.reset();
    stream_.reset();
    // The consumer set is left as it is; consumerUnlinked takes each link out when its own event
    // arrives.
    pipeWire_->unpublish();
    onBus([this](sdbus::IConnection*) {
        auto& objects = busModel_->device;
        // The removal is signalled just for a device that was known, as an unknown one was never
        // announced. The signal has to go out before the reset destroys the object that sends it.
        if (objects && objects->device_ && objects->known) {
            objects->device_->emitInterfacesRemovedSignal();
        }
        objects.reset();
    });
}

void SessionService::consumerLinked(uint32_t link) {
    // With nothing to start, the link is cut and not recorded, so its unlink event later finds no
    // entry and sends the host no disconnect.
    if (!host_ || !stream_) {
        pipeWire_->unlink(link);
        return;
    }
    if (consumers_.empty()) {
        log("first consumer linked (link " + std::to_string(link) + ")");
    }
    // Recorded before the host answers, so that a consumer leaving while connect or startStream is
    // pending is still disconnected.
    consumers_.insert(link);
    auto self = shared_from_this();
    const auto client = consumerClient(link);
    // The result of connecting is not examined; the answer to startStream decides whether the link
    // stays. The stream is captured here, so a device change in between does not redirect the
    // start.
    host_->connect(client, [self, client, link, stream = stream_](std::expected<void, Error>) {
        self->host_->startStream(client, stream, [self, link](std::expected<void, Error> started) {
            if (started) {
                return;
            }
            const auto refusal = BusError::of(started.error(), self->configuration_.errorCases);
            self->log("consumer link " + std::to_string(link) + " refused: " + refusal.name + " " +
                      refusal.message);
            // Only asks PipeWire to cut the link. The entry in consumers_ stays until
            // consumerUnlinked runs, which also disconnects the client from the host.
            self->pipeWire_->unlink(link);
        });
    });
}

void SessionService::consumerUnlinked(uint32_t link) {
    // Nothing is erased for a link that was turned away in consumerLinked or already reported
    // gone, so the host gets one disconnect per recorded link.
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

void SessionService::propertiesChanged(const std::shared_ptr<Device>& device,
                                       const PropertiesDictionary& properties) {
    if (device != device_) {
        return;
    }
    auto mode = textOf(properties, configuration_.modeProperty);
    auto status = textOf(properties, configuration_.statusProperty);
    // Changes to other properties are not signalled on the bus; clients see those by calling the
    // get method.
    if (!mode && !status) {
        return;
    }
    if (status) {
        log("status " + *status);
        // The configuration decides which status texts mean that no frames will come. Without that
        // function no status fails the consumers; with it, the status itself is the reason passed
        // on.
        if (configuration_.failsConsumers && configuration_.failsConsumers(*status)) {
            pipeWire_->fail(*status);
        }
    }
    onBus([this, generation = generation_, mode, status](sdbus::IConnection*) {
        auto& objects = busModel_->device;
        if (!objects || objects->generation != generation) {
            return;
        }
        // Names just what was reported: a change of status alone lists the status property and
        // leaves the cached mode untouched. The cache is updated before the signal because sd-bus
        // reads the new values through the getters while sending it.
        std::vector<std::string> changed;
        if (mode) {
            objects->mode = *mode;
            changed.push_back(text(bus::modeProperty));
        }
        if (status) {
            objects->status = *status;
            changed.push_back(text(bus::statusProperty));
        }
        // While the bus is away there is no object to signal from, but the cache has been updated
        // and is what the next export shows.
        if (objects->device_) {
            objects->device_->emitPropertiesChangedSignal(text(bus::deviceInterface), changed);
        }
    });
}

void SessionService::sendSample(const std::shared_ptr<Stream>&,
                                const std::shared_ptr<cm::SampleBuffer>& buffer,
                                uint32_t discontinuity, uint64_t hostTimeInNanoseconds) {
    if (pipeWire_) {
        // The discontinuity flags shrink to a yes or no: 0 means none, and any other value marks
        // the frame.
        pipeWire_->send(buffer, discontinuity != 0, hostTimeInNanoseconds);
    }
}

// Brings the bus objects in line with the model, creating only what is missing, so it can be run
// again whenever the connection or the host changes. A null connection drops the objects.
void SessionService::busConnected(sdbus::IConnection* connection) {
    auto& model = *busModel_;
    if (connection == nullptr) {
        // Whatever was made on the lost connection goes with it.
        if (model.device) {
            // Only the bus objects go. Generation, mode, status and known stay, so the same device
            // returns under the same path and is announced at once on the next connection.
            model.device->device_.reset();
            model.device->stream_.reset();
        }
        model.provider.reset();
        model.root.reset();
        return;
    }
    if (!model.root) {
        // InterfacesAdded and InterfacesRemoved are sent by an object manager above the object
        // concerned, so the root has to exist before a device is announced.
        model.root = sdbus::createObject(*connection, text(bus::rootPath));
        model.root->addObjectManager();
    }
    // The model gets its host through onBus, which needs bus_, so bus_ is set by the time it is
    // dereferenced below.
    if (model.host && !model.provider) {
        model.provider = sdbus::createObject(*connection, text(bus::providerPath));
        auto host = model.host;
        registerPropertyCalls(
            *model.provider, text(bus::providerInterface),
            PropertyCalls{
                [host](auto reply) { host->providerAvailableProperties(std::move(reply)); },
                [host](PropertySet names, auto reply) {
                    host->providerProperties(std::move(names), std::move(reply));
                },
                [host](PropertiesDictionary values, auto reply) {
                    host->setProviderProperties(std::move(values), std::move(reply));
                }},
            *bus_, connection, configuration_);
        model.provider->finishRegistration();
    }
    // Covers a device that was added while the bus was away and one whose objects went with the
    // last connection. If its properties are not known yet, the announcement follows with their
    // answer.
    if (model.device && !model.device->device_) {
        exportDevice(*connection);
        announceDevice();
    }
}

void SessionService::exportDevice(sdbus::IConnection& connection) {
    auto& model = *busModel_;
    auto& objects = *model.device;
    if (!model.host) {
        return;
    }
    auto host = model.host;
    // The generation makes the path new for each device: generation 3 ends it in 3, and the next
    // device gets 4, so a client holding the old path cannot reach the new device by mistake.
    const auto path = text(bus::devicePathPrefix) + std::to_string(objects.generation);
    auto device = objects.device;
    auto stream = objects.stream;

    objects.device_ = sdbus::createObject(connection, path);
    const auto interface = text(bus::deviceInterface);
    registerPropertyCalls(*objects.device_, interface,
                          callsOf(host, device, &Host::deviceAvailableProperties,
                                  &Host::deviceProperties, &Host::setDeviceProperties),
                          *bus_, &connection, configuration_);
    // Points into the model's optional, which the getters read on the bus loop without asking the
    // host. It stays valid because the bus object is destroyed before the fields around it.
    auto* cache = &objects;
    objects.device_->registerProperty(text(bus::modeProperty))
        .onInterface(interface)
        .withGetter([cache] { return cache->mode; })
        .withSetter([this, host, device](const std::string& mode) {
            // The cached mode is not changed here; it follows when the framework reports the
            // change to propertiesChanged. A refusal or a timeout leaves await as an exception and
            // becomes the D-Bus error of the property write.
            PropertiesDictionary written{{configuration_.modeProperty, {mode, std::nullopt}}};
            await([&](auto reply) { host->setDeviceProperties(device, written, std::move(reply)); },
                  configuration_);
        });
    objects.device_->registerProperty(text(bus::statusProperty))
        .onInterface(interface)
        .withGetter([cache] { return cache->status; });
    objects.device_->finishRegistration();

    objects.stream_ = sdbus::createObject(connection, path + text(bus::streamPathSuffix));
    const auto streamInterface = text(bus::streamInterface);
    registerPropertyCalls(*objects.stream_, streamInterface,
                          callsOf(host, stream, &Host::streamAvailableProperties,
                                  &Host::streamProperties, &Host::setStreamProperties),
                          *bus_, &connection, configuration_);
    objects.stream_->registerMethod(text(bus::formatsMethod))
        .onInterface(streamInterface)
        .withOutputParamNames("formats")
        .implementedAs([this, host, stream,
                        connection = &connection](sdbus::Result<std::vector<BusFormat>>&& result) {
            host->streamFormats(
                stream, replyOnBus<std::vector<StreamFormat>>(
                            *bus_, std::move(result), connection, configuration_.errorCases,
                            [](auto& pending, const std::vector<StreamFormat>& formats) {
                                std::vector<BusFormat> answer;
                                for (const auto& format : formats) {
                                    const auto& description = format.formatDescription();
                                    // Each format is answered as code, width, height, shortest and
                                    // longest frame duration, in the order BusFormat declares
                                    // them.
                                    answer.emplace_back(fourCCText(description.mediaSubType()),
                                                        description.dimensions().width,
                                                        description.dimensions().height,
                                                        busTime(format.minFrameDuration()),
                                                        busTime(format.maxFrameDuration()));
                                }
                                pending.returnResults(answer);
                            }));
        });
    objects.stream_->finishRegistration();
}

// Called both when the properties become known and after an export on a new connection, and it
// speaks up once both conditions hold, whichever was met last. The stream needs no check of its
// own, as exportDevice makes it along with the device.
void SessionService::announceDevice() {
    auto& objects = busModel_->device;
    if (objects && objects->known && objects->device_) {
        objects->device_->emitInterfacesAddedSignal();
        objects->stream_->emitInterfacesAddedSignal();
    }
}

}  // namespace cmio
