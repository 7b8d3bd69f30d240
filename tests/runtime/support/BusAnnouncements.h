#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the camera announces on the bus, recorded on a connection of its own (whose thread
// receives the signals) from the moment it is made: every device property change, and devices
// added and removed through the object manager.
class BusAnnouncements {
  public:
    struct Announcement {
        enum class Kind { changed, added, removed };
        Kind kind;
        std::string path;
        // For changed and added: the device's property and its value as text.
        std::string property;
        std::string value;
        // When it arrived, on CLOCK_MONOTONIC.
        int64_t arrivalNs = 0;
    };

    BusAnnouncements();
    ~BusAnnouncements();
    BusAnnouncements(const BusAnnouncements&) = delete;
    BusAnnouncements& operator=(const BusAnnouncements&) = delete;

    std::vector<Announcement> all() const;
    // The Status values announced or carried by an added device, in order.
    std::vector<std::string> statuses() const;
    std::vector<std::string> modes() const;
    // Waits until accept takes the recorded announcements; false at the timeout.
    bool waitFor(const std::function<bool(const std::vector<Announcement>&)>& accept,
                 std::chrono::milliseconds timeout) const;
    bool waitForStatus(const std::string& status, std::chrono::milliseconds timeout) const;

  private:
    void record(std::vector<Announcement> announcements);
    std::vector<std::string> valuesOf(const std::string& property) const;

    std::unique_ptr<sdbus::IConnection> connection_;
    std::vector<sdbus::Slot> matches_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Announcement> announcements_;  // mutex_
};

// Statuses with repeats of the same value in a row folded into one.
std::vector<std::string> collapsed(const std::vector<std::string>& values);
