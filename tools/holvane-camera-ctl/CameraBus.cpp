#include "tools/holvane-camera-ctl/CameraBus.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include "platform/cmio/linux/BusContract.h"
#include "tools/holvane-camera-ctl/ValueText.h"

namespace {

namespace bus = cmio::bus;

using Values = bus::Values;
using Interfaces = std::map<std::string, Values>;
using MediaTime = bus::Time;
using Format = bus::Format;

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* objectManagerInterface = "org.freedesktop.DBus.ObjectManager";
// A rebuild leaves the camera without a device for about a quarter of a second.
constexpr auto deviceWait = std::chrono::seconds(2);
constexpr auto deviceRetry = std::chrono::milliseconds(50);

std::string str(std::string_view text) {
    return std::string(text);
}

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

std::string formatText(const Format& format) {
    const auto time = [](const MediaTime& t) {
        return std::to_string(t.get<0>()) + "/" + std::to_string(t.get<1>()) + " s";
    };
    return format.get<0>() + " " + std::to_string(format.get<1>()) + "x" +
           std::to_string(format.get<2>()) + ", frame duration " + time(format.get<3>()) + " to " +
           time(format.get<4>());
}

// The lines for one object: every property it says it has, by framework name.
std::vector<std::string> objectLines(sdbus::IConnection& connection, const std::string& label,
                                     std::string_view path, std::string_view interface) {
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
    std::vector<std::string> lines;
    for (const auto& [name, value] : values) {
        lines.push_back(label + " " + name + " = " + valueText(value));
    }
    return lines;
}

}  // namespace

CameraBus::CameraBus(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)) {}

CameraBus::~CameraBus() {
    if (!matches_.empty()) {
        connection_->leaveEventLoop();
    }
    // The matches go before the connection that holds them.
    matches_.clear();
}

std::expected<std::unique_ptr<CameraBus>, BusFailure> CameraBus::connect() {
    try {
        return std::unique_ptr<CameraBus>(new CameraBus(sdbus::createSessionBusConnection()));
    } catch (const sdbus::Error& error) {
        return std::unexpected(BusFailure{BusFailure::Kind::notRunning,
                                          "no session bus (" + error.getMessage() + ")"});
    }
}

std::expected<std::string, BusFailure> CameraBus::devicePath() {
    return guarded([&] {
        auto root = proxy(*connection_, bus::rootPath);
        const auto deadline = std::chrono::steady_clock::now() + deviceWait;
        while (true) {
            std::map<sdbus::ObjectPath, Interfaces> objects;
            root->callMethod("GetManagedObjects")
                .onInterface(objectManagerInterface)
                .storeResultsTo(objects);
            for (const auto& [path, interfaces] : objects) {
                if (interfaces.contains(str(bus::deviceInterface))) {
                    return std::string(path);
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                throw sdbus::Error("local.holvane.ctl.NoDevice",
                                   "the extension publishes no device");
            }
            std::this_thread::sleep_for(deviceRetry);
        }
    });
}

std::expected<std::string, BusFailure> CameraBus::deviceProperty(std::string_view name) {
    auto path = devicePath();
    if (!path) {
        return std::unexpected(path.error());
    }
    return guarded([&] {
        return proxy(*connection_, *path)
            ->getProperty(str(name))
            .onInterface(str(bus::deviceInterface))
            .get<std::string>();
    });
}

std::expected<std::string, BusFailure> CameraBus::status() {
    return deviceProperty(bus::statusProperty);
}

std::expected<std::string, BusFailure> CameraBus::mode() {
    return deviceProperty(bus::modeProperty);
}

std::expected<void, BusFailure> CameraBus::setMode(const std::string& text) {
    auto path = devicePath();
    if (!path) {
        return std::unexpected(path.error());
    }
    return guarded([&] {
        proxy(*connection_, *path)
            ->setProperty(str(bus::modeProperty))
            .onInterface(str(bus::deviceInterface))
            .toValue(text);
    });
}

std::expected<std::vector<std::string>, BusFailure> CameraBus::properties() {
    auto path = devicePath();
    if (!path) {
        return std::unexpected(path.error());
    }
    return guarded([&] {
        auto lines =
            objectLines(*connection_, "provider", bus::providerPath, bus::providerInterface);
        auto device = objectLines(*connection_, "device", *path, bus::deviceInterface);
        const auto streamPath = *path + str(bus::streamPathSuffix);
        auto stream = objectLines(*connection_, "stream", streamPath, bus::streamInterface);
        lines.insert(lines.end(), device.begin(), device.end());
        lines.insert(lines.end(), stream.begin(), stream.end());
        std::vector<Format> formats;
        proxy(*connection_, streamPath)
            ->callMethod(str(bus::formatsMethod))
            .onInterface(str(bus::streamInterface))
            .storeResultsTo(formats);
        for (size_t index = 0; index < formats.size(); ++index) {
            lines.push_back("stream format " + std::to_string(index) + " = " +
                            formatText(formats[index]));
        }
        return lines;
    });
}

std::expected<void, BusFailure> CameraBus::watch(std::function<void(const std::string&)> onStatus) {
    // Listening starts before the current status is read, so no announcement falls in between.
    auto listening = guarded([&] {
        const std::string sender = "type='signal',sender='" + str(bus::serviceName) + "',";
        matches_.push_back(connection_->addMatch(
            sender + "interface='" + propertiesInterface +
                "',member='PropertiesChanged',path_namespace='" + str(bus::rootPath) + "'",
            [onStatus](sdbus::Message& message) {
                std::string interface;
                Values changed;
                message >> interface >> changed;
                auto status = changed.find(str(bus::statusProperty));
                if (interface == bus::deviceInterface && status != changed.end() &&
                    status->second.containsValueOfType<std::string>()) {
                    onStatus(status->second.get<std::string>());
                }
            }));
        matches_.push_back(connection_->addMatch(
            sender + "interface='" + objectManagerInterface + "',member='InterfacesAdded',path='" +
                str(bus::rootPath) + "'",
            [onStatus](sdbus::Message& message) {
                sdbus::ObjectPath path;
                Interfaces interfaces;
                message >> path >> interfaces;
                auto device = interfaces.find(str(bus::deviceInterface));
                if (device == interfaces.end()) {
                    return;
                }
                auto status = device->second.find(str(bus::statusProperty));
                if (status != device->second.end() &&
                    status->second.containsValueOfType<std::string>()) {
                    onStatus(status->second.get<std::string>());
                }
            }));
    });
    if (!listening) {
        return std::unexpected(listening.error());
    }
    auto current = status();
    if (!current) {
        return std::unexpected(current.error());
    }
    onStatus(*current);
    return guarded([&] { connection_->enterEventLoopAsync(); });
}
