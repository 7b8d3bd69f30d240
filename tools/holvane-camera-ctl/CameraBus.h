#pragma once

#include <poll.h>

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sdbus-c++/IConnection.h>

#include "tools/holvane-camera-ctl/BusEvent.h"
#include "tools/holvane-camera-ctl/BusFailure.h"
#include "tools/holvane-camera-ctl/CameraProperties.h"
#include "tools/holvane-camera-ctl/PublishedDevice.h"

// The camera as the controlling program reaches it on the session bus: the device it publishes
// now, a mode write, every readable property, and what the extension announces. It listens from
// the moment it is connected, so nothing announced after that is missed; the announcements are
// kept until wait() hands them out. Every call answers either its result or why the camera
// could not give it. Single-threaded: the caller's own thread drives the connection.
class CameraBus {
  public:
    using Clock = std::chrono::steady_clock;

    // How long a device may be missing (a rebuild, registration retries) before the camera counts
    // as publishing none.
    static constexpr auto deviceWait = std::chrono::seconds(5);

    static std::expected<std::unique_ptr<CameraBus>, BusFailure> connect();
    ~CameraBus();
    CameraBus(const CameraBus&) = delete;
    CameraBus& operator=(const CameraBus&) = delete;

    // The device published now, or the next one published within deviceWait.
    std::expected<PublishedDevice, BusFailure> device();
    std::expected<void, BusFailure> writeMode(const std::string& devicePath,
                                              const std::string& text);
    std::expected<CameraProperties, BusFailure> properties(const std::string& devicePath);
    // The modes the device's catalogue offers, and which one is selected.
    std::expected<std::vector<cmio::bus::Mode>, BusFailure> availableModes(
        const std::string& devicePath);
    // The counts of what the device's stream has sent.
    std::expected<cmio::bus::Counts, BusFailure> statistics(const std::string& devicePath);

    // The announcements heard so far and not yet handed out; if there are none, waits for the
    // next ones until the deadline (none: for ever) or until one of `also` is ready (its revents
    // then say which). Empty when nothing came.
    std::vector<BusEvent> wait(std::optional<Clock::time_point> deadline,
                               std::span<pollfd> also = {});
    // Whether the bus dropped the connection; nothing more will be heard then.
    bool lost() const { return lost_; }

  private:
    explicit CameraBus(std::unique_ptr<sdbus::IConnection> connection);
    void listen();

    std::unique_ptr<sdbus::IConnection> connection_;
    std::vector<sdbus::Slot> matches_;
    std::deque<BusEvent> heard_;
    bool lost_ = false;
};
