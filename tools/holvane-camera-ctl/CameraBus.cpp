/*
 * Talks to the camera extension over the D-Bus session bus, with blocking calls for its state and
 * match rules for its signals. connect() opens the bus and installs the matches before it hands
 * the object out; their handlers turn signals into events in one queue, which wait() empties.
 * device() combines both ways, looking at the published objects and then waiting for an
 * announcement, and the path it returns is what the other calls take. Exceptions from the bus
 * library are caught at the guarded calls and come back as a BusFailure.
 */
#include "tools/holvane-camera-ctl/CameraBus.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/cmio/linux/BusContract.h"

namespace {

namespace bus = cmio::bus;

using Values = bus::Values;
using Interfaces = std::map<std::string, Values>;

constexpr const char* busDaemon = "org.freedesktop.DBus";
constexpr const char* objectManagerInterface = "org.freedesktop.DBus.ObjectManager";
// The extension takes its name a moment before its objects are on the bus; a root object missing
// for longer than this belongs to a program that is not the extension.
constexpr auto rootWait = std::chrono::seconds(2);
// The pause between two looks while the root object is missing.
constexpr auto rootRetry = std::chrono::milliseconds(50);

std::string str(std::string_view text) {
    return std::string(text);
}

// Runs a call through bus::guarded and turns its error into a BusFailure, so the methods below can
// return the result as it is. A call without a result needs its own branch, because there is no
// value to move out.
template <typename Call>
auto guarded(Call&& call) -> std::expected<std::invoke_result_t<Call&>, BusFailure> {
    auto answer = bus::guarded(std::forward<Call>(call));
    if (!answer) {
        return std::unexpected(BusFailure::from(answer.error()));
    }
    if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
        return {};
    } else {
        return std::move(*answer);
    }
}

std::unique_ptr<sdbus::IProxy> proxy(sdbus::IConnection& connection, std::string_view path) {
    return sdbus::createProxy(connection, str(bus::serviceName), str(path));
}

// Empty both when the property is missing and when it holds something other than a string, so
// callers need a single check for "nothing to report".
std::string textIn(const Values& values, std::string_view name) {
    auto found = values.find(str(name));
    if (found == values.end() || !found->second.containsValueOfType<std::string>()) {
        return {};
    }
    return found->second.get<std::string>();
}

// The published device among the objects the extension manages, if there is one.
std::optional<PublishedDevice> deviceIn(const std::map<sdbus::ObjectPath, Interfaces>& objects) {
    for (const auto& [path, interfaces] : objects) {
        auto device = interfaces.find(str(bus::deviceInterface));
        if (device != interfaces.end()) {
            return PublishedDevice{path, textIn(device->second, bus::modeProperty),
                                   textIn(device->second, bus::statusProperty)};
        }
    }
    return std::nullopt;
}

// Appends the properties of one object under the given label. It takes two calls: the first asks
// which names the object has, the second fetches the values for exactly those names. A failure in
// either one throws out to the caller's guard.
void addEntries(sdbus::IConnection& connection, const std::string& label, std::string_view path,
                std::string_view interface, CameraProperties& properties) {
    auto object = proxy(connection, path);
    std::vector<std::string> names;
    object->callMethod(str(bus::availablePropertiesMethod))
        .onInterface(str(interface))
        .storeResultsTo(names);
    Values values;
    object->callMethod(str(bus::getPropertiesMethod))
        .onInterface(str(interface))
        .withArguments(names)
        .storeResultsTo(values);
    for (auto& [name, value] : values) {
        properties.entries.push_back({label, name, std::move(value)});
    }
}

// The time left as a poll timeout. Rounding up keeps poll from waking just short of the deadline
// and spinning: 0.3 ms left becomes 1. A deadline already past gives 0, because a negative timeout
// would make poll wait for ever.
int millisecondsUntil(CameraBus::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - CameraBus::Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

}  // namespace

CameraBus::CameraBus(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)) {}

CameraBus::~CameraBus() {
    // The matches go before the connection that holds them.
    matches_.clear();
}

std::expected<std::unique_ptr<CameraBus>, BusFailure> CameraBus::connect() {
    // The shared guard is used directly here, since a failure to open the bus counts as not
    // running whatever its error name, and gets its own text.
    auto connection = bus::guarded([] { return sdbus::createSessionBusConnection(); });
    if (!connection) {
        return std::unexpected(BusFailure{BusFailure::Kind::notRunning,
                                          "no session bus (" + connection.error().message + ")",
                                          connection.error().name});
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<CameraBus> camera(new CameraBus(std::move(*connection)));
    auto listening = guarded([&] { camera->listen(); });
    if (!listening) {
        return std::unexpected(listening.error());
    }
    return camera;
}

// Installs the matches whose handlers fill heard_. The handlers only queue events and make no
// calls of their own; the queue keeps the order in which the messages were handled.
void CameraBus::listen() {
    // The announcements are only believed from the extension, whoever else is on the bus.
    const std::string sender = "type='signal',sender='" + str(bus::serviceName) + "',";
    // Holds a pointer to this object, so a CameraBus has to stay at one address while its matches
    // live.
    auto keep = [this](BusEvent event) { heard_.push_back(std::move(event)); };
    // A message that does not have the shape the extension sends is no announcement of it.
    auto reading = [](auto read) {
        return [read](sdbus::Message& message) { (void)bus::guarded([&] { read(message); }); };
    };
    // This signal comes from the bus daemon and not from the extension, so it cannot use the
    // sender prefix above. The arg0 filter narrows it to changes of the camera's own name.
    matches_.push_back(connection_->addMatch(
        "type='signal',sender='" + str(busDaemon) + "',interface='" + busDaemon +
            "',member='NameOwnerChanged',arg0='" + str(bus::serviceName) + "'",
        reading([keep](sdbus::Message& message) {
            std::string name, previous, owner;
            message >> name >> previous >> owner;
            // An empty new owner means the name was given up. A direct change from one owner to
            // another has a new owner too, so it counts as an arrival.
            keep({owner.empty() ? BusEvent::Kind::extensionLeft : BusEvent::Kind::extensionArrived,
                  {}});
        })));
    matches_.push_back(
        connection_->addMatch(sender + "interface='" + objectManagerInterface +
                                  "',member='InterfacesAdded',path='" + str(bus::rootPath) + "'",
                              reading([keep](sdbus::Message& message) {
                                  sdbus::ObjectPath path;
                                  Interfaces interfaces;
                                  message >> path >> interfaces;
                                  auto device = interfaces.find(str(bus::deviceInterface));
                                  // Other objects are announced by the same signal; those without
                                  // the device interface are passed over.
                                  if (device != interfaces.end()) {
                                      keep({BusEvent::Kind::deviceAdded,
                                            {path, textIn(device->second, bus::modeProperty),
                                             textIn(device->second, bus::statusProperty)}});
                                  }
                              })));
    matches_.push_back(connection_->addMatch(
        sender + "interface='" + objectManagerInterface + "',member='InterfacesRemoved',path='" +
            str(bus::rootPath) + "'",
        reading([keep](sdbus::Message& message) {
            sdbus::ObjectPath path;
            std::vector<std::string> interfaces;
            message >> path >> interfaces;
            if (std::ranges::find(interfaces, str(bus::deviceInterface)) != interfaces.end()) {
                keep({BusEvent::Kind::deviceRemoved, {path, {}, {}}});
            }
        })));
    // Matches the root path and everything below it, because the device's path is not known when
    // the match is made. The handler then drops changes that belong to other interfaces.
    matches_.push_back(connection_->addMatch(
        sender + "interface='" + str(bus::propertiesInterface) +
            "',member='PropertiesChanged',path_namespace='" + str(bus::rootPath) + "'",
        reading([keep](sdbus::Message& message) {
            std::string interface;
            Values changed;
            message >> interface >> changed;
            if (interface != bus::deviceInterface) {
                return;
            }
            const std::string path = message.getPath();
            // One signal can carry both texts and then makes two events, the mode before the
            // status. Each event leaves the other text empty, so a reader must go by its kind.
            if (auto mode = textIn(changed, bus::modeProperty); !mode.empty()) {
                keep({BusEvent::Kind::modeChanged, {path, mode, {}}});
            }
            if (auto status = textIn(changed, bus::statusProperty); !status.empty()) {
                keep({BusEvent::Kind::statusChanged, {path, {}, status}});
            }
        })));
}

// Looks first and waits second, in a loop, so a device that is already there is returned without
// waiting for a signal. The loop takes its events from wait(), which empties the queue: mode and
// status events handed out here do not reach a later caller.
std::expected<PublishedDevice, BusFailure> CameraBus::device() {
    const auto started = Clock::now();
    const auto deadline = started + deviceWait;
    auto root = proxy(*connection_, bus::rootPath);
    while (true) {
        auto objects = guarded([&] {
            std::map<sdbus::ObjectPath, Interfaces> objects;
            root->callMethod("GetManagedObjects")
                .onInterface(objectManagerInterface)
                .storeResultsTo(objects);
            return objects;
        });
        if (objects) {
            if (auto found = deviceIn(*objects)) {
                return *found;
            }
        } else if (!BusFailure::isForeign(objects.error().name)) {
            return std::unexpected(objects.error());
        } else if (objects.error().name != bus::unknownObjectError ||
                   Clock::now() >= started + rootWait) {
            return std::unexpected(
                BusFailure{BusFailure::Kind::notTheExtension,
                           "the bus name " + str(bus::serviceName) +
                               " is owned by a program that is not the extension (it answered " +
                               objects.error().text + ")",
                           objects.error().name});
        }
        // Checked after the look, so a wait that runs to the deadline is followed by one last look
        // before the device counts as missing.
        if (Clock::now() >= deadline) {
            return std::unexpected(
                BusFailure{BusFailure::Kind::refused, "the extension publishes no device", {}});
        }
        // Without a root object there is nothing to announce a device yet, so look again soon;
        // with one, the device's arrival is announced.
        const auto until = objects ? deadline : std::min(deadline, Clock::now() + rootRetry);
        for (const auto& event : wait(until)) {
            if (event.kind == BusEvent::Kind::deviceAdded) {
                return event.device;
            }
            if (event.kind == BusEvent::Kind::extensionLeft) {
                return std::unexpected(
                    BusFailure{BusFailure::Kind::notRunning, "it left the bus", {}});
            }
        }
    }
}

// The write waits for the reply, so a mode the extension turns down comes back as a failure here.
std::expected<void, BusFailure> CameraBus::writeMode(const std::string& devicePath,
                                                     const std::string& text) {
    return guarded([&] {
        proxy(*connection_, devicePath)
            ->setProperty(str(bus::modeProperty))
            .onInterface(str(bus::deviceInterface))
            .toValue(text);
    });
}

// All or nothing: if one of the calls fails, the entries gathered so far are dropped and the
// failure is returned.
std::expected<CameraProperties, BusFailure> CameraBus::properties(const std::string& devicePath) {
    return guarded([&] {
        CameraProperties properties;
        addEntries(*connection_, "provider", bus::providerPath, bus::providerInterface, properties);
        addEntries(*connection_, "device", devicePath, bus::deviceInterface, properties);
        // The stream has no path of its own to look up; it is derived from the device's path.
        const auto streamPath = devicePath + str(bus::streamPathSuffix);
        addEntries(*connection_, "stream", streamPath, bus::streamInterface, properties);
        proxy(*connection_, streamPath)
            ->callMethod(str(bus::formatsMethod))
            .onInterface(str(bus::streamInterface))
            .storeResultsTo(properties.formats);
        return properties;
    });
}

std::expected<std::vector<bus::Mode>, BusFailure> CameraBus::availableModes(
    const std::string& devicePath) {
    return guarded([&] {
        std::vector<bus::Mode> modes;
        proxy(*connection_, devicePath)
            ->callMethod(str(bus::availableModesMethod))
            .onInterface(str(bus::deviceInterface))
            .storeResultsTo(modes);
        return modes;
    });
}

std::expected<bus::Counts, BusFailure> CameraBus::statistics(const std::string& devicePath) {
    return guarded([&] {
        const sdbus::Variant value = proxy(*connection_, devicePath + str(bus::streamPathSuffix))
                                         ->getProperty(str(bus::statisticsProperty))
                                         .onInterface(str(bus::streamInterface));
        // Converted inside the guard, so that a value of another type ends as a failure just as a
        // failed call does.
        return value.get<bus::Counts>();
    });
}

// Each round reads what the bus has sent, returns if that produced events, and otherwise sleeps in
// poll. Handlers run on the caller's thread, inside the processing step.
std::vector<BusEvent> CameraBus::wait(std::optional<Clock::time_point> deadline,
                                      std::span<pollfd> also) {
    auto handOut = [this] {
        std::vector<BusEvent> events(std::make_move_iterator(heard_.begin()),
                                     std::make_move_iterator(heard_.end()));
        heard_.clear();
        return events;
    };
    // Slot 0 is the bus and the caller's descriptors follow, so also[i] sits at fds[i + 1].
    std::vector<pollfd> fds(1 + also.size());
    while (true) {
        auto processed = bus::guarded([this] {
            // Runs until nothing is pending, since messages the connection has already read from
            // the socket would not wake poll.
            while (connection_->processPendingRequest()) {
            }
        });
        // Once set, this stays set. Events heard before the loss are still handed out.
        lost_ = lost_ || !processed;
        if (lost_) {
            return handOut();
        }
        if (!heard_.empty()) {
            return handOut();
        }
        // Asked for anew in each round, because the events and the timeout the connection wants
        // can change as it works.
        const auto poll = connection_->getEventLoopPollData();
        fds[0] = {poll.fd, poll.events, 0};
        std::ranges::copy(also, fds.begin() + 1);
        int timeout = -1;
        if (deadline) {
            timeout = millisecondsUntil(*deadline);
        }
        if (auto busTimeout = poll.getRelativeTimeout()) {
            const auto busMilliseconds =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*busTimeout).count());
            // The shorter timeout wins, and -1 stands for none. With 200 ms to the deadline and 50
            // ms from the bus, poll sleeps 50; with no deadline it also sleeps 50.
            timeout = timeout < 0 ? busMilliseconds : std::min(timeout, busMilliseconds);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // A poll interrupted by a signal is no sign of a lost bus, so the loop goes on.
        if (ready < 0 && errno != EINTR) {
            lost_ = true;
            return handOut();
        }
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // No return yet: unless one of the caller's descriptors is ready, the next round still
            // reads messages that came in before the hang-up.
            lost_ = true;
        }
        for (size_t index = 0; index < also.size(); ++index) {
            also[index].revents = fds[index + 1].revents;
        }
        if (std::ranges::any_of(also, [](const pollfd& fd) { return fd.revents != 0; })) {
            // The queue is empty at this point, so the caller gets no events and finds the reason
            // in the revents.
            return handOut();
        }
        // If the bus became readable just as the deadline passed, one more round reads it. Should
        // that bring no event, the next poll has a timeout of 0 and the wait ends here.
        if (deadline && Clock::now() >= *deadline && (fds[0].revents == 0)) {
            return {};
        }
    }
}
