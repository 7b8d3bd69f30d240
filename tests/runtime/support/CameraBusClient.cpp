/*
 * Drives the camera's service over the session bus in two ways. Blocking calls go out on
 * connection_ inside bus::guarded and hand back a value or a BusError; those about the device
 * first ask the object manager where it is. Asynchronous writes use a second connection, writers_,
 * whose event loop thread delivers the replies while the caller carries on.
 */
#include "tests/runtime/support/CameraBusClient.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/cmio/linux/BusContract.h"

namespace {

namespace bus = cmio::bus;

std::string str(std::string_view text) {
    return std::string(text);
}

using Interfaces = std::map<std::string, BusValues>;

}  // namespace

CameraBusClient::CameraBusClient() : connection_(sdbus::createSessionBusConnection()) {}

CameraBusClient::~CameraBusClient() {
    if (writers_) {
        // Joins the thread that ran the replies, so that every release it made of a call's
        // state happens before the handles in pending_ go.
        writers_->leaveEventLoop();
    }
    pending_.clear();
}

// A failed call and a service without a device both give nullopt. The map is sorted by path, so
// among several devices the lowest path is taken.
std::optional<std::string> CameraBusClient::devicePath() {
    auto objects = bus::guarded([&] {
        auto root = sdbus::createProxy(*connection_, str(bus::serviceName), str(bus::rootPath));
        std::map<sdbus::ObjectPath, Interfaces> managed;
        root->callMethod("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .storeResultsTo(managed);
        return managed;
    });
    if (!objects) {
        return std::nullopt;
    }
    for (const auto& [path, interfaces] : *objects) {
        if (interfaces.contains(str(bus::deviceInterface))) {
            return path;
        }
    }
    return std::nullopt;
}

// Looks before it checks the deadline, so a zero timeout still makes one attempt. A service that
// does not answer yet counts as no device and is asked again after 20 ms.
std::optional<std::string> CameraBusClient::waitForDevice(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto path = devicePath()) {
            return path;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The path is looked up on every call, so a device that returns under another path is still found.
// "no device" has a space, which a D-Bus error name cannot have, so it is not mistaken for an
// error from the bus.
std::expected<std::string, BusError> CameraBusClient::deviceProperty(const std::string& name) {
    auto path = devicePath();
    if (!path) {
        return std::unexpected(BusError{"no device", ""});
    }
    return bus::guarded([&] {
        return sdbus::createProxy(*connection_, str(bus::serviceName), *path)
            ->getProperty(name)
            .onInterface(str(bus::deviceInterface))
            .get<std::string>();
    });
}

std::expected<void, BusError> CameraBusClient::writeMode(const sdbus::Variant& value) {
    auto path = devicePath();
    if (!path) {
        return std::unexpected(BusError{"no device", ""});
    }
    // Set takes interface, property and variant in this order. The variant goes out as given, so a
    // test can also send a value of the wrong type.
    return call(*path, str(bus::propertiesInterface), "Set", [&](sdbus::MethodCall& message) {
        message << str(bus::deviceInterface) << str(bus::modeProperty) << value;
    });
}

// Uses the given path and interface without looking for the device, so a test can address other
// objects as well.
std::expected<BusValues, BusError> CameraBusClient::getProperties(
    const std::string& path, const std::string& interface, const std::vector<std::string>& names) {
    return bus::guarded([&] {
        BusValues values;
        sdbus::createProxy(*connection_, str(bus::serviceName), path)
            ->callMethod(str(bus::getPropertiesMethod))
            .onInterface(interface)
            .withArguments(names)
            .storeResultsTo(values);
        return values;
    });
}

std::expected<void, BusError> CameraBusClient::setProperties(const std::string& path,
                                                             const std::string& interface,
                                                             const BusValues& values) {
    return call(path, interface, str(bus::setPropertiesMethod),
                [&](sdbus::MethodCall& message) { message << values; });
}

// Blocks until the reply comes and keeps nothing of its contents, just success or the error. The
// arguments callback must append the values in the order of the method's signature.
std::expected<void, BusError> CameraBusClient::call(
    const std::string& path, const std::string& interface, const std::string& method,
    const std::function<void(sdbus::MethodCall&)>& arguments) {
    return bus::guarded([&] {
        auto proxy = sdbus::createProxy(*connection_, str(bus::serviceName), path);
        auto message = proxy->createMethodCall(interface, method);
        arguments(message);
        proxy->callMethod(message);
    });
}

// Sends count writes without waiting for replies. modeAt runs here on the calling thread, but
// answered runs on the thread of writers_, possibly before this returns, so what it touches needs
// its own locking and must outlive the calls. The caller keeps the returned proxy while it wants
// replies, since sdbus-c++ drops a proxy's pending calls with it.
std::unique_ptr<sdbus::IProxy> CameraBusClient::asyncWriter(
    const std::string& devicePath, int count, const std::function<std::string(int)>& modeAt,
    std::function<void(int, const std::optional<BusError>&)> answered) {
    try {
        // Made on first use and shared by later calls. Its loop must run, or no reply would be
        // delivered.
        if (!writers_) {
            writers_ = sdbus::createSessionBusConnection();
            writers_->enterEventLoopAsync();
        }
        auto writer = sdbus::createProxy(*writers_, str(bus::serviceName), devicePath);
        for (int index = 0; index < count; ++index) {
            pending_.push_back(
                writer->callMethodAsync(str(bus::setPropertiesMethod))
                    .onInterface(str(bus::deviceInterface))
                    .withArguments(BusValues{{"4cc_hvmd_glob_0000", sdbus::Variant(modeAt(index))}})
                    .withTimeout(writeTimeout)
                    .uponReplyInvoke([answered, index](const sdbus::Error* error) {
                        // No error means the write was accepted, passed on as nullopt. Otherwise
                        // name and message are copied, as the error object belongs to the
                        // callback.
                        answered(index, error ? std::optional<BusError>(
                                                    BusError{error->getName(), error->getMessage()})
                                              : std::nullopt);
                    }));
        }
        return writer;
    } catch (const sdbus::Error& error) {
        // Writes sent before the exception may still reach the service, though the caller gets no
        // proxy. The test is marked failed but runs on, so the caller has to check for null.
        ADD_FAILURE() << "the writes could not go out: " << error.getName() << ": "
                      << error.getMessage();
        return nullptr;
    }
}
