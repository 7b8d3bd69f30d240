#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/linux/BusContract.h"

// A D-Bus error as a caller receives it.
using BusError = cmio::bus::CallFailure;

using BusValues = cmio::bus::Values;

// The camera's objects as a test reaches them on the session bus, with sdbus-c++'s exceptions
// turned into answers.
class CameraBusClient {
  public:
    CameraBusClient();
    ~CameraBusClient();
    CameraBusClient(const CameraBusClient&) = delete;
    CameraBusClient& operator=(const CameraBusClient&) = delete;

    // The path of the device the extension publishes now, if any.
    std::optional<std::string> devicePath();
    std::optional<std::string> waitForDevice(std::chrono::milliseconds timeout);

    // The device's Mode or Status D-Bus property.
    std::expected<std::string, BusError> deviceProperty(const std::string& name);
    // Writes the device's Mode D-Bus property with any value, as a client may.
    std::expected<void, BusError> writeMode(const sdbus::Variant& value);

    std::expected<BusValues, BusError> getProperties(const std::string& path,
                                                     const std::string& interface,
                                                     const std::vector<std::string>& names);
    std::expected<void, BusError> setProperties(const std::string& path,
                                                const std::string& interface,
                                                const BusValues& values);
    // Any method call, its arguments appended by the caller, so a test can send what a
    // well-behaved client would not.
    std::expected<void, BusError> call(const std::string& path, const std::string& interface,
                                       const std::string& method,
                                       const std::function<void(sdbus::MethodCall&)>& arguments);

    // Sends count mode writes through the framework's SetProperties at once, modeAt(index)
    // each, without waiting; answered(index, refusal) is called for each answer (no refusal: the
    // write was accepted), on the writers' connection thread (one for every writer of this
    // client, as a controlling program has one), as long as the proxy lives. Each write waits up
    // to writeTimeout for its answer, after which the library answers it with a timeout error.
    // Null when they could not go out.
    static constexpr std::chrono::seconds writeTimeout{90};
    std::unique_ptr<sdbus::IProxy> asyncWriter(
        const std::string& devicePath, int count, const std::function<std::string(int)>& modeAt,
        std::function<void(int, const std::optional<BusError>&)> answered);

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IConnection> writers_;  // made by the first asyncWriter
    // Every async write's handle, let go only after the writers' thread has been joined: that
    // thread drops the library's own reference to a call once its reply has run, in sdbus-c++
    // code built without the thread sanitizer, so a handle let go here any earlier may be the
    // last reference or race with that release, and the sanitizer cannot see the reference
    // count that orders them.
    std::vector<sdbus::PendingAsyncCall> pending_;
};
