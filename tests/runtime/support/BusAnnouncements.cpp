/*
 * Turns the service's D-Bus signals into a growing list of text records that a test can search or
 * wait on. Two match handlers run on the connection's own event loop thread and pass what they
 * read to record, which stamps it, appends it under the mutex and wakes the waiters. The queries
 * run on the caller's thread under the same mutex. Records are not removed, so a list size noted
 * earlier marks where later announcements begin.
 */
#include "tests/runtime/support/BusAnnouncements.h"

#include <algorithm>
#include <map>

#include "platform/cmio/linux/BusContract.h"
#include "tests/runtime/support/MonotonicClock.h"

namespace {

namespace bus = cmio::bus;

std::string str(std::string_view text) {
    return std::string(text);
}

using Values = std::map<std::string, sdbus::Variant>;

// A value that is not a string is kept as its D-Bus type in angle brackets, so a uint32 becomes
// "<u>".
std::string textOf(const sdbus::Variant& value) {
    if (value.containsValueOfType<std::string>()) {
        return value.get<std::string>();
    }
    std::string type = "<";
    return type.append(value.peekValueType()).append(">");
}

}  // namespace

BusAnnouncements::BusAnnouncements() : connection_(sdbus::createSessionBusConnection()) {
    using Kind = Announcement::Kind;
    const std::string sender = "type='signal',sender='" + str(bus::serviceName) + "',";
    matches_.push_back(connection_->addMatch(
        sender +
            "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            "path_namespace='" +
            str(bus::rootPath) + "'",
        [this](sdbus::Message& message) {
            std::string interface;
            Values changed;
            // Arguments come out in signature order. The third one, the names of invalidated
            // properties, stays unread, so an invalidated property leaves no record.
            message >> interface >> changed;
            if (interface != bus::deviceInterface) {
                return;
            }
            std::vector<Announcement> recorded;
            for (const auto& [name, value] : changed) {
                recorded.push_back({Kind::changed, message.getPath(), name, textOf(value), 0});
            }
            // One call for the whole signal: its properties share one arrival time, and a waiter
            // sees all of them or none.
            record(std::move(recorded));
        }));
    matches_.push_back(connection_->addMatch(
        sender + "interface='org.freedesktop.DBus.ObjectManager',path='" + str(bus::rootPath) + "'",
        [this](sdbus::Message& message) {
            sdbus::ObjectPath path;
            message >> path;
            // The two signals differ after the path: here follows a list of interface names, not
            // the map read below.
            if (message.getMemberName() == std::string("InterfacesRemoved")) {
                record({{Kind::removed, path, "", "", 0}});
                return;
            }
            std::map<std::string, Values> interfaces;
            message >> interfaces;
            auto device = interfaces.find(str(bus::deviceInterface));
            if (device == interfaces.end()) {
                return;
            }
            std::vector<Announcement> recorded;
            for (const auto& [name, value] : device->second) {
                recorded.push_back({Kind::added, path, name, textOf(value), 0});
            }
            record(std::move(recorded));
        }));
    // Handlers can run from here on, with both matches already in place.
    connection_->enterEventLoopAsync();
}

BusAnnouncements::~BusAnnouncements() {
    // Stopping the loop first means that no handler is still running when the matches and the list
    // go.
    connection_->leaveEventLoop();
    matches_.clear();
}

void BusAnnouncements::record(std::vector<Announcement> announcements) {
    // Taken before the lock, so waiting for a reader does not delay the stamp.
    const auto now = monotonicNs();
    {
        std::lock_guard lock(mutex_);
        for (auto& announcement : announcements) {
            announcement.arrivalNs = now;
            announcements_.push_back(std::move(announcement));
        }
    }
    changed_.notify_all();
}

std::vector<BusAnnouncements::Announcement> BusAnnouncements::all() const {
    std::lock_guard lock(mutex_);
    return announcements_;
}

std::vector<std::string> BusAnnouncements::valuesOf(const std::string& property) const {
    std::vector<std::string> values;
    for (const auto& announcement : all()) {
        if (announcement.property == property) {
            values.push_back(announcement.value);
        }
    }
    return values;
}

std::vector<std::string> BusAnnouncements::statuses() const {
    return valuesOf(str(bus::statusProperty));
}

std::vector<std::string> BusAnnouncements::modes() const {
    return valuesOf(str(bus::modeProperty));
}

bool BusAnnouncements::waitFor(const std::function<bool(const std::vector<Announcement>&)>& accept,
                               std::chrono::milliseconds timeout) const {
    // accept runs with the mutex held, so it must not call all() or another query of this object.
    // It sees past records too, and may return at once.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accept(announcements_); });
}

// Searches the whole history: a status announced long ago satisfies it immediately. To wait for a
// new one, use waitFor from a noted index.
bool BusAnnouncements::waitForStatus(const std::string& status,
                                     std::chrono::milliseconds timeout) const {
    return waitFor(
        [&](const auto& announcements) {
            return std::ranges::any_of(announcements, [&](const Announcement& announcement) {
                return announcement.property == bus::statusProperty && announcement.value == status;
            });
        },
        timeout);
}

// A value that comes back later is kept: a, a, b, a gives a, b, a.
std::vector<std::string> collapsed(const std::vector<std::string>& values) {
    std::vector<std::string> folded;
    for (const auto& value : values) {
        if (folded.empty() || folded.back() != value) {
            folded.push_back(value);
        }
    }
    return folded;
}
