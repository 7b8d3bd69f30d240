#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sdbus-c++/IConnection.h>

#include "tools/holvane-camera-ctl/BusFailure.h"

// The camera as the controlling program reaches it on the session bus: the current device's mode
// and status, a mode write, every readable property as text, and the status announcements.
// Every call answers either its result or why the camera could not give it.
class CameraBus {
  public:
    static std::expected<std::unique_ptr<CameraBus>, BusFailure> connect();
    ~CameraBus();
    CameraBus(const CameraBus&) = delete;
    CameraBus& operator=(const CameraBus&) = delete;

    std::expected<std::string, BusFailure> status();
    std::expected<std::string, BusFailure> mode();
    std::expected<void, BusFailure> setMode(const std::string& text);
    // One line per property: the object it belongs to, its framework name and its value; then the
    // stream's formats.
    std::expected<std::vector<std::string>, BusFailure> properties();

    // Calls onStatus with the current status, then with every status the camera announces (also
    // that of a device that replaces the current one), on the connection's own thread, until the
    // object is destroyed.
    std::expected<void, BusFailure> watch(std::function<void(const std::string&)> onStatus);

  private:
    explicit CameraBus(std::unique_ptr<sdbus::IConnection> connection);
    // The path of the device the extension publishes now. Between a device's removal and its
    // successor's arrival there is none for a moment, so this waits briefly for one.
    std::expected<std::string, BusFailure> devicePath();
    std::expected<std::string, BusFailure> deviceProperty(std::string_view name);

    std::unique_ptr<sdbus::IConnection> connection_;
    std::vector<sdbus::Slot> matches_;
};
