/*
 * Publishes the camera's provider, device and stream on the bus and carries calls between bus
 * clients and the host. A call first meets the filter, which may refuse or take it; otherwise a
 * registered method puts it on hold under a number and asks the host. The answer is posted back to
 * the loop, where the number finds the held call and the reply goes out. A host or device that
 * arrives before the connection is kept for connected to export. At most one device is published
 * at a time, and later calls about it must carry its generation.
 */
#include "platform/cmio/linux/BusObjects.h"

#include <malloc.h>
#include <systemd/sd-bus.h>
#include <cassert>

#include <sdbus-c++/sdbus-c++.h>

#include <utility>
#include <vector>

#include "platform/cmio/Device.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/PropertyName.h"
#include "platform/cmio/Stream.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/cmio/linux/BusCallCheck.h"
#include "platform/cmio/linux/BusConnection.h"
#include "platform/cmio/linux/BusValue.h"
#include "platform/cmio/linux/PropertyCalls.h"
#include "platform/dispatch/Queue.h"

namespace cmio {

namespace {

std::string text(std::string_view view) {
    return std::string(view);
}

// Takes the bytes from the highest down, so the code 0x34323076 gives 0x34, 0x32, 0x30, 0x76,
// which reads "420v".
std::string fourCCText(cm::FourCC code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text.push_back(static_cast<char>((code >> shift) & 0xff));
    }
    return text;
}

// sdbus-c++ 1.2 neither hands out its sd_bus nor lets a handler see a call before it decodes the
// whole value, and it answers a property write as soon as the setter returns. The message it
// wraps is what sd-bus needs for both; its successor exposes it, this version only to subclasses.
struct RawMessage : sdbus::Message {
    // Naming msg_ through the derived struct is what makes the protected member reachable. The
    // pointer is borrowed: whoever keeps it beyond the wrapper's life must take a reference, as
    // HeldCall does.
    static sd_bus_message* of(const sdbus::Message& message) {
        return static_cast<sd_bus_message*>(message.*(&RawMessage::msg_));
    }
};

bus::CallFailure failureOf(const Error& error, const ErrorCases& cases) {
    auto refusal = BusError::of(error, cases);
    return bus::CallFailure{std::move(refusal.name), std::move(refusal.message)};
}

template <class T>
using Answer = std::function<void(std::expected<T, bus::CallFailure>)>;

// A host reply that hands the camera's answer on, a refusal as its D-Bus error.
template <class T>
Host::Reply<T> fromHost(Answer<T> answer, const ErrorCases& cases) {
    // The case table is captured by reference, so it has to outlive every reply the host still
    // owes.
    return [answer = std::move(answer), &cases](std::expected<T, Error> result) {
        if (!result) {
            return answer(std::unexpected(failureOf(result.error(), cases)));
        }
        if constexpr (std::is_void_v<T>) {
            answer({});
        } else {
            answer(std::expected<T, bus::CallFailure>(std::in_place, *result));
        }
    };
}

PropertyCalls providerCalls(const std::shared_ptr<Host>& host) {
    // The lambdas share ownership of the host, so it lives as long as a method registered with
    // these calls.
    return PropertyCalls{
        [host](auto reply) { host->providerAvailableProperties(std::move(reply)); },
        [host](PropertySet names, auto reply) {
            host->providerProperties(std::move(names), std::move(reply));
        },
        [host](PropertiesDictionary values, auto reply) {
            host->setProviderProperties(std::move(values), std::move(reply));
        }};
}

// A device's or a stream's calls: the host asks the object's source for each.
template <class Object>
PropertyCalls objectCalls(
    const std::shared_ptr<Host>& host, const std::shared_ptr<Object>& object,
    void (Host::*available)(std::shared_ptr<Object>, Host::Reply<PropertySet>),
    void (Host::*read)(std::shared_ptr<Object>, PropertySet, Host::Reply<PropertiesDictionary>),
    void (Host::*write)(std::shared_ptr<Object>, PropertiesDictionary, Host::Reply<void>)) {
    return PropertyCalls{
        [host, object, available](auto reply) { (*host.*available)(object, std::move(reply)); },
        [host, object, read](PropertySet names, auto reply) {
            (*host.*read)(object, std::move(names), std::move(reply));
        },
        [host, object, write](PropertiesDictionary values, auto reply) {
            (*host.*write)(object, std::move(values), std::move(reply));
        }};
}

PropertyCalls deviceCalls(const std::shared_ptr<Host>& host,
                          const std::shared_ptr<Device>& device) {
    return objectCalls(host, device, &Host::deviceAvailableProperties, &Host::deviceProperties,
                       &Host::setDeviceProperties);
}

PropertyCalls streamCalls(const std::shared_ptr<Host>& host,
                          const std::shared_ptr<Stream>& stream) {
    return objectCalls(host, stream, &Host::streamAvailableProperties, &Host::streamProperties,
                       &Host::setStreamProperties);
}

// Asks for the available properties first: a name the object does not have is refused before
// anything is read or written.
template <class T>
void whenKnown(const PropertyCalls& calls, const PropertySet& names, Answer<T> answer,
               const ErrorCases& cases, std::function<void(Answer<T>)> then) {
    calls.available([names, answer = std::move(answer), &cases,
                     then = std::move(then)](std::expected<PropertySet, Error> available) {
        if (!available) {
            return answer(std::unexpected(failureOf(available.error(), cases)));
        }
        // One unknown name refuses the whole call: with a and b available, asking for a and c
        // answers unknownProperty and then is not run.
        for (const auto& name : names) {
            if (!available->contains(name)) {
                return answer(std::unexpected(
                    failureOf(frameworkError(FrameworkError::unknownProperty), cases)));
            }
        }
        then(answer);
    });
}

// A write applies only when no property it names is read-only: by the framework's definition,
// or by the attributes the object answers for it.
void unlessReadOnly(const PropertyCalls& calls, PropertiesDictionary values, Answer<void> answer,
                    const ErrorCases& cases) {
    PropertySet names;
    // The framework's own read-only names are refused first, without asking the camera. The
    // remaining check needs the object's attributes, so the names are gathered for a read.
    for (const auto& [name, state] : values) {
        if (property::isReadOnly(name)) {
            return answer(std::unexpected(
                bus::CallFailure{text(bus::propertyReadOnlyError), name + " is read-only"}));
        }
        names.insert(name);
    }
    // The reply may come after this function has returned, so the calls, the values and the answer
    // travel inside it by copy or move.
    calls.read(names, [calls, values = std::move(values), answer = std::move(answer),
                       &cases](std::expected<PropertiesDictionary, Error> states) {
        if (!states) {
            return answer(std::unexpected(failureOf(states.error(), cases)));
        }
        for (const auto& [name, state] : *states) {
            if (state.attributes && state.attributes->readOnly && values.contains(name)) {
                return answer(std::unexpected(
                    bus::CallFailure{text(bus::propertyReadOnlyError), name + " is read-only"}));
            }
        }
        // Reached only once every state has passed, so a single read-only property keeps the
        // entire dictionary from being written.
        calls.write(values, fromHost<void>(answer, cases));
    });
}

}  // namespace

// What is known of the current device, apart from whether it is exported: both object pointers are
// null while it is not on the bus, and mode and status are the copies the property getters read.
// announced pairs the added signals with the removed ones, so that neither is sent twice or
// without the other.
struct BusObjects::DeviceObjects {
    uint64_t generation = 0;
    std::string path;
    std::shared_ptr<Device> device;
    std::shared_ptr<Stream> stream;
    std::string mode;
    std::string status;
    std::unique_ptr<sdbus::IObject> deviceObject;
    std::unique_ptr<sdbus::IObject> streamObject;
    bool announced = false;
};

// sd-bus runs filters on every incoming message before its object dispatch and before sdbus-c++
// reads a single value; a filter that answers a call takes it.
class BusObjects::Filter {
  public:
    // The 1 tells sd-bus that the message is dealt with and goes no further; 0 lets it pass to the
    // ordinary dispatch.
    static int run(sd_bus_message* message, void* objects, sd_bus_error*) {
        return static_cast<BusObjects*>(objects)->intercept(message) ? 1 : 0;
    }
};

BusObjects::BusObjects(const DesktopCameraConfiguration& configuration,
                       std::shared_ptr<dispatch::Queue> clientQueue)
    : configuration_(configuration), clientQueue_(std::move(clientQueue)) {}

BusObjects::~BusObjects() {
    // The service ends the objects on the loop before the loop ends; whatever is left goes now.
    clear();
}

// Once the connection object is gone no loop is left to be on, so the answer is then true and the
// asserts hold for a caller that comes afterwards.
bool BusObjects::onLoop() const {
    auto bus = bus_.lock();
    return bus == nullptr || bus->isCurrent();
}

// Withdraws everything made on the connection, yet leaves host_ and device_ in place, so that the
// next connected can export both again with the mode and status last known.
void BusObjects::clear() {
    // The waiting calls' messages belong to the connection: they go first.
    held_.clear();
    if (filter_ != nullptr) {
        // Dropping the slot removes the filter from the bus, so sd-bus no longer calls in with
        // this object's address.
        sd_bus_slot_unref(filter_);
        filter_ = nullptr;
    }
    unexport();
    provider_.reset();
    root_.reset();
    connection_ = nullptr;
}

template <class Held>
uint64_t BusObjects::hold(Held held) {
    // Numbers count up and are not handed out again, so an answer that comes late cannot meet a
    // newer call. The stored type is erased: release must be given the same Held that went in
    // here.
    const auto id = nextCall_++;
    held_.emplace(id, std::make_shared<Held>(std::move(held)));
    return id;
}

template <class Held>
std::shared_ptr<Held> BusObjects::release(uint64_t id) {
    auto found = held_.find(id);
    if (found == held_.end()) {
        return nullptr;  // The call went with its connection.
    }
    auto held = std::static_pointer_cast<Held>(std::move(found->second));
    // Erasing makes an answer final: a second one for the same number finds nothing and is
    // dropped.
    held_.erase(found);
    return held;
}

// The answer a call waiting for the camera gets: it carries the answer back to the loop, where
// send turns a success into the method's results and a refusal becomes the D-Bus error.
template <class T, class... Results, class Send>
Answer<T> BusObjects::deferred(sdbus::Result<Results...>&& result, Send send) {
    // The result stays in held_ on the loop, and the returned function carries just its number, so
    // the host may copy it and call it from any thread. When the connection object is gone the
    // answer is dropped; when the bus was lost in between, clear has emptied held_ and release
    // finds nothing.
    const auto id = hold(std::move(result));
    return [bus = bus_, self = this, id, send](std::expected<T, bus::CallFailure> answer) {
        auto connection = bus.lock();
        if (!connection) {
            return;
        }
        connection->post([self, id, send, answer = std::move(answer)](sdbus::IConnection*) {
            auto pending = self->release<sdbus::Result<Results...>>(id);
            if (!pending) {
                return;
            }
            if (!answer) {
                pending->returnError(sdbus::Error(answer.error().name, answer.error().message));
            } else if constexpr (std::is_void_v<T>) {
                send(*pending);
            } else {
                send(*pending, *answer);
            }
        });
    };
}

// Each part is made only if it does not exist yet, so a repeated call with the same connection
// adds nothing. The provider comes before the device, and the device is announced once its objects
// are complete.
void BusObjects::connected(sdbus::IConnection* connection) {
    assert(onLoop());
    if (connection == nullptr) {
        clear();
        return;
    }
    connection_ = connection;
    if (!root_) {
        root_ = sdbus::createObject(*connection, text(bus::rootPath));
        root_->addObjectManager();
        // This signal is never sent. It is created because a message knows its sd_bus, which is
        // what the filter has to be added to.
        const auto probe = root_->createSignal(text(bus::propertiesInterface), "PropertiesChanged");
        sd_bus_add_filter(sd_bus_message_get_bus(RawMessage::of(probe)), &filter_, &Filter::run,
                          this);
    }
    if (host_ && !provider_) {
        exportProvider(*connection);
    }
    if (device_ && !device_->deviceObject) {
        exportDevice(*connection);
        announce();
    }
}

void BusObjects::serve(std::shared_ptr<Host> host) {
    assert(onLoop());
    host_ = std::move(host);
    // The old provider goes before the new one is made, as both are registered at the same path
    // and its methods still hold the former host.
    provider_.reset();
    if (connection_ != nullptr) {
        exportProvider(*connection_);
    }
}

void BusObjects::add(uint64_t generation, std::shared_ptr<Device> device,
                     std::shared_ptr<Stream> stream, std::string mode, std::string status) {
    assert(onLoop());
    // A device that is still present is withdrawn first, with its removed signals, so clients see
    // the old one leave before the new one appears.
    if (device_) {
        remove(device_->generation);
    }
    device_ = std::make_unique<DeviceObjects>();
    device_->generation = generation;
    // Generation 3 is published at the prefix followed by 3, so its path ends in "device3" and its
    // stream's in "device3/stream".
    device_->path = text(bus::devicePathPrefix) + std::to_string(generation);
    device_->device = std::move(device);
    device_->stream = std::move(stream);
    device_->mode = std::move(mode);
    device_->status = std::move(status);
    if (connection_ != nullptr) {
        exportDevice(*connection_);
        announce();
    }
}

void BusObjects::remove(uint64_t generation) {
    assert(onLoop());
    // A late call about a replaced device changes nothing: with generation 4 current, remove(3)
    // returns here.
    if (!device_ || device_->generation != generation) {
        return;
    }
    // The bus objects go before the record, because the getters registered on them read the mode
    // and status through a plain pointer to it.
    unexport();
    device_.reset();
}

void BusObjects::unexport() {
    if (!device_) {
        return;
    }
    if (device_->announced) {
        // In the reverse order of their addition, so that no client holds a stream without its
        // device.
        device_->streamObject->emitInterfacesRemovedSignal();
        device_->deviceObject->emitInterfacesRemovedSignal();
        device_->announced = false;
    }
    device_->streamObject.reset();
    device_->deviceObject.reset();
}

// Stores the new values before signalling, because sd-bus fills the signal by calling the getters,
// which read these copies. Without a connection the copies are updated all the same, and a later
// export shows them.
void BusObjects::changed(uint64_t generation, std::optional<std::string> mode,
                         std::optional<std::string> status) {
    assert(onLoop());
    if (!device_ || device_->generation != generation) {
        return;
    }
    std::vector<std::string> names;
    if (mode) {
        device_->mode = std::move(*mode);
        names.push_back(text(bus::modeProperty));
    }
    if (status) {
        device_->status = std::move(*status);
        names.push_back(text(bus::statusProperty));
    }
    if (device_->deviceObject && !names.empty()) {
        device_->deviceObject->emitPropertiesChangedSignal(text(bus::deviceInterface), names);
    }
}

// Does nothing for a device that is not exported or was already announced. The device goes out
// before its stream, so a client that learns of a stream already knows its device.
void BusObjects::announce() {
    if (device_ && device_->deviceObject && !device_->announced) {
        device_->deviceObject->emitInterfacesAddedSignal();
        device_->streamObject->emitInterfacesAddedSignal();
        device_->announced = true;
    }
}

// Registers the three property methods alike for the provider, the device and the stream; the
// calls passed in decide whom the host asks. Each method returns without a reply, which follows
// through deferred once the host has answered.
void BusObjects::propertyCalls(sdbus::IObject& object, const std::string& interface,
                               const PropertyCalls& calls) {
    const auto& cases = configuration_.errorCases;
    object.registerMethod(text(bus::availablePropertiesMethod))
        .onInterface(interface)
        .withOutputParamNames("names")
        .implementedAs([this, calls, &cases](sdbus::Result<std::vector<std::string>>&& result) {
            auto answer = deferred<PropertySet>(
                std::move(result), [](auto& pending, const PropertySet& available) {
                    pending.returnResults(
                        std::vector<std::string>(available.begin(), available.end()));
                });
            calls.available(fromHost<PropertySet>(std::move(answer), cases));
        });
    object.registerMethod(text(bus::getPropertiesMethod))
        .onInterface(interface)
        .withInputParamNames("names")
        .withOutputParamNames("properties")
        .implementedAs([this, calls, &cases](sdbus::Result<bus::Values>&& result,
                                             std::vector<std::string> names) {
            auto answer = deferred<PropertiesDictionary>(
                std::move(result), [](auto& pending, const PropertiesDictionary& answered) {
                    bus::Values values;
                    for (const auto& [name, state] : answered) {
                        // A property whose state carries no value is left out, so the reply can
                        // hold fewer entries than names were asked for.
                        if (state.value) {
                            values.emplace(name, busValue(*state.value));
                        }
                    }
                    pending.returnResults(values);
                });
            // A name given twice in the list counts once in the set, and the reply has one entry
            // for it.
            const PropertySet asked(names.begin(), names.end());
            whenKnown<PropertiesDictionary>(
                calls, asked, std::move(answer), cases,
                [calls, asked, &cases](auto known) { calls.read(asked, fromHost(known, cases)); });
        });
    object.registerMethod(text(bus::setPropertiesMethod))
        .onInterface(interface)
        .withInputParamNames("properties")
        .implementedAs([this, calls, &cases](sdbus::Result<>&& result, const bus::Values& values) {
            // The filter has refused a key given twice, so the map holds every key given.
            PropertySet names;
            PropertiesDictionary written;
            // Every value is converted before the host is asked, so one of an unsupported type
            // refuses the whole write. The throw comes before deferred, while nothing is on hold
            // yet for this call.
            for (const auto& [name, variant] : values) {
                auto value = propertyValue(variant);
                if (!value) {
                    const auto refusal =
                        failureOf(frameworkError(FrameworkError::wrongType), cases);
                    throw sdbus::Error(refusal.name, refusal.message);
                }
                names.insert(name);
                written.emplace(name, PropertyState{std::move(*value), std::nullopt});
            }
            auto answer =
                deferred<void>(std::move(result), [](auto& pending) { pending.returnResults(); });
            // The checks run in this order: names the object does not have, then read-only ones,
            // then the write. A call with both kinds of mistake is therefore refused for the
            // unknown name.
            whenKnown<void>(calls, names, std::move(answer), cases,
                            [calls, written, &cases](auto known) {
                                unlessReadOnly(calls, written, known, cases);
                            });
        });
}

void BusObjects::exportProvider(sdbus::IConnection& connection) {
    provider_ = sdbus::createObject(connection, text(bus::providerPath));
    propertyCalls(*provider_, text(bus::providerInterface), providerCalls(host_));
    // sdbus-c++ puts the methods on the bus with this call, so it has to follow the last
    // registration.
    provider_->finishRegistration();
}

void BusObjects::exportDevice(sdbus::IConnection& connection) {
    // Without a host the methods would have nobody to ask. deviceObject then stays null, which
    // makes the announce that follows do nothing.
    if (!host_) {
        return;
    }
    auto& objects = *device_;
    const auto interface = text(bus::deviceInterface);
    objects.deviceObject = sdbus::createObject(connection, objects.path);
    propertyCalls(*objects.deviceObject, interface, deviceCalls(host_, objects.device));
    objects.deviceObject->registerMethod(text(bus::availableModesMethod))
        .onInterface(interface)
        .withOutputParamNames("modes")
        .implementedAs([this](sdbus::Result<std::vector<bus::Mode>>&& result) {
            auto answer = deferred<std::vector<AvailableMode>>(
                std::move(result), [](auto& pending, const std::vector<AvailableMode>& modes) {
                    std::vector<bus::Mode> listed;
                    for (const auto& mode : modes) {
                        listed.emplace_back(mode.text, mode.width, mode.height, mode.milliFPS,
                                            mode.selected);
                    }
                    pending.returnResults(listed);
                });
            // The catalogue runs on the client queue rather than the loop, so a slow one does not
            // hold up other bus calls; the answer finds its own way back to the loop. Without a
            // catalogue the caller gets an empty list.
            clientQueue_->async([catalogue = configuration_.availableModes, answer] {
                if (!catalogue) {
                    return answer(std::vector<AvailableMode>{});
                }
                catalogue([answer](std::vector<AvailableMode> modes) { answer(std::move(modes)); });
            });
        });
    // The getters read through this pointer at the time of each request, so they show what changed
    // stored last. It stays valid because the record lives on the heap and its objects are
    // withdrawn before it is freed.
    auto* cache = &objects;
    objects.deviceObject->registerProperty(text(bus::modeProperty))
        .onInterface(interface)
        .withGetter([cache] { return cache->mode; })
        .withSetter([](const std::string&) {
            // Never reached: the filter takes every Mode write, to answer it once the camera has.
            throw sdbus::Error(text(bus::invalidArgsError), "Mode is written through the camera");
        });
    objects.deviceObject->registerProperty(text(bus::statusProperty))
        .onInterface(interface)
        .withGetter([cache] { return cache->status; });
    objects.deviceObject->finishRegistration();

    const auto streamInterface = text(bus::streamInterface);
    // The stream is a separate object below the device's path, created after the device's
    // registration is finished.
    objects.streamObject =
        sdbus::createObject(connection, objects.path + text(bus::streamPathSuffix));
    propertyCalls(*objects.streamObject, streamInterface, streamCalls(host_, objects.stream));
    objects.streamObject->registerMethod(text(bus::formatsMethod))
        .onInterface(streamInterface)
        .withOutputParamNames("formats")
        .implementedAs([this,
                        stream = objects.stream](sdbus::Result<std::vector<bus::Format>>&& result) {
            auto answer = deferred<std::vector<bus::Format>>(
                std::move(result), [](auto& pending, const std::vector<bus::Format>& formats) {
                    pending.returnResults(formats);
                });
            host_->streamFormats(
                stream, [answer, &cases = configuration_.errorCases](
                            std::expected<std::vector<StreamFormat>, Error> formats) {
                    if (!formats) {
                        return answer(std::unexpected(failureOf(formats.error(), cases)));
                    }
                    std::vector<bus::Format> listed;
                    for (const auto& format : *formats) {
                        const auto& description = format.formatDescription();
                        // The order of the arguments is the order of the fields in bus::Format:
                        // four characters, width, height, then minimum and maximum duration.
                        listed.emplace_back(
                            fourCCText(description.mediaSubType()), description.dimensions().width,
                            description.dimensions().height, busTime(format.minFrameDuration()),
                            busTime(format.maxFrameDuration()));
                    }
                    answer(std::move(listed));
                });
        });
    // The counts are plain atomics of the stream's own, read here on the loop.
    objects.streamObject->registerProperty(text(bus::statisticsProperty))
        .onInterface(streamInterface)
        .withUpdateBehavior(sdbus::Flags::EMITS_NO_SIGNAL)
        .withGetter([stream = objects.stream] {
            bus::Counts counts;
            // With no stream, or a stream that has no counters, the property reads as an empty map
            // instead of failing.
            if (auto counters = stream ? stream->counters() : nullptr) {
                for (auto& [name, value] : counters->counts()) {
                    counts.emplace(std::move(name), value);
                }
            }
            return counts;
        });
    objects.streamObject->finishRegistration();
}

// Returns true when the call has been answered here or put on hold, and false to let sd-bus go on
// with it. Messages other than method calls, and calls to paths that do not begin with the root
// path, pass untouched.
bool BusObjects::intercept(sd_bus_message* call) {
    assert(onLoop());
    if (sd_bus_message_is_method_call(call, nullptr, nullptr) <= 0) {
        return false;
    }
    const char* path = sd_bus_message_get_path(call);
    if (path == nullptr || !std::string_view(path).starts_with(bus::rootPath)) {
        return false;
    }
    if (auto refusal = BusCallCheck::refusal(call)) {
        // The error borrows both strings from refusal, which therefore has to live until the reply
        // has been made.
        sd_bus_error error =
            SD_BUS_ERROR_MAKE_CONST(refusal->name.c_str(), refusal->message.c_str());
        sd_bus_reply_method_error(call, &error);
        // The refused message is freed once sd-bus lets go of it, after this returns; glibc
        // keeps what a large one took unless asked to give it back. One trim at a time, however
        // many refusals come in together.
        auto connection = bus_.lock();
        if (connection && !trimPending_) {
            trimPending_ = true;
            // Both the flag's setting and its clearing happen on the loop: ten refusals handled
            // before the posted work runs lead to one trim, and the next refusal after it may ask
            // for another.
            connection->post([this](sdbus::IConnection*) {
                malloc_trim(0);
                trimPending_ = false;
            });
        }
        return true;
    }
    // Only a Set on the current device's own path is looked at further. One sent to a replaced
    // device or to the stream passes on to the ordinary dispatch.
    if (!device_ || !device_->deviceObject || device_->path != path ||
        sd_bus_message_is_method_call(call, text(bus::propertiesInterface).c_str(), "Set") <= 0) {
        return false;
    }
    const char* interface = nullptr;
    const char* name = nullptr;
    const char* contents = nullptr;
    char type = 0;
    // The comparison relies on the read coming first: if it fails, && stops before the two
    // pointers, which may still be null, are used.
    const bool isMode = sd_bus_message_read(call, "ss", &interface, &name) >= 0 &&
                        bus::deviceInterface == interface && bus::modeProperty == name;
    if (!isMode || sd_bus_message_peek_type(call, &type, &contents) <= 0 ||
        std::string_view(contents) != "s") {
        // The reads above have moved the message's position, so it is put back to the start for
        // the handlers that decode the call next.
        sd_bus_message_rewind(call, true);
        return false;  // sd-bus answers: read-only, unknown, or of the wrong type.
    }
    const char* mode = nullptr;
    if (sd_bus_message_read(call, "v", "s", &mode) < 0 || mode == nullptr) {
        sd_bus_message_rewind(call, true);
        return false;
    }
    // The text still points into the message; writeMode takes it as a std::string, so what goes to
    // the host is a copy of its own.
    writeMode(call, mode);
    return true;
}

namespace {

// A call sd-bus handed over, held until it is answered; let go on the loop only.
struct HeldCall {
    // Taking a reference keeps the message alive after the filter returns, when sd-bus lets go of
    // its own; the destructor gives that one reference back.
    explicit HeldCall(sd_bus_message* call) : call(sd_bus_message_ref(call)) {}
    ~HeldCall() { sd_bus_message_unref(call); }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;
    // hold moves the call into its shared storage. The moved-from object is left with null, which
    // sd_bus_message_unref accepts, so the reference is given back once.
    HeldCall(HeldCall&& other) noexcept : call(std::exchange(other.call, nullptr)) {}
    HeldCall& operator=(HeldCall&&) = delete;

    sd_bus_message* call;
};

}  // namespace

// Puts the raw call on hold and sends the new mode to the host, so the client's Set stays open
// until the camera has decided. The mode shown by the getter does not change here; that happens
// when changed reports it.
void BusObjects::writeMode(sd_bus_message* call, const std::string& mode) {
    const auto id = hold(HeldCall(call));
    Answer<void> answer = [bus = bus_, self = this,
                           id](std::expected<void, bus::CallFailure> done) {
        auto connection = bus.lock();
        if (!connection) {
            return;
        }
        // The host may answer on another thread, so the reply is made in posted work. The held
        // reference ends there as well, on the loop.
        connection->post([self, id, done = std::move(done)](sdbus::IConnection*) {
            auto held = self->release<HeldCall>(id);
            if (!held) {
                return;
            }
            if (done) {
                // A successful Set returns no values, hence the empty signature.
                sd_bus_reply_method_return(held->call, "");
                return;
            }
            sd_bus_error error =
                SD_BUS_ERROR_MAKE_CONST(done.error().name.c_str(), done.error().message.c_str());
            sd_bus_reply_method_error(held->call, &error);
        });
    };
    // The framework name of the mode comes from the configuration, not from the D-Bus property's
    // name. This goes straight to the host, without the name and read-only checks that
    // SetProperties makes first, and a refusal comes back as the camera's own error.
    host_->setDeviceProperties(
        device_->device, PropertiesDictionary{{configuration_.modeProperty, {mode, std::nullopt}}},
        fromHost<void>(std::move(answer), configuration_.errorCases));
}

}  // namespace cmio
