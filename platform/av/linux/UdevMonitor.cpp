/*
 * Turns udev's netlink events for video4linux devices into calls of one callback. start() readies
 * the monitor before it launches the thread, and the destructor joins that thread before it
 * releases the udev objects the thread reads.
 */
#include "platform/av/linux/UdevMonitor.h"

#include <libudev.h>
#include <poll.h>

#include <cstring>

namespace av {

namespace {
// How often the watching thread looks whether it should end.
constexpr int pollTimeoutMilliseconds = 250;
}  // namespace

UdevMonitor::UdevMonitor(std::function<void()> changed) : changed_(std::move(changed)) {}

UdevMonitor::~UdevMonitor() {
    stopping_.store(true);
    // There is no thread when start() failed or was not called, and either udev pointer may then
    // still be null.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

bool UdevMonitor::start() {
    udev_ = udev_new();
    if (udev_ == nullptr) {
        return false;
    }
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        // What was created so far stays in the members for the destructor to release.
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void UdevMonitor::run() {
    const int fd = udev_monitor_get_fd(monitor_);
    while (!stopping_.load()) {
        struct pollfd entry {
            fd, POLLIN, 0
        };
        // Zero is a timeout and a negative result an error; both lead back to the stop flag.
        if (::poll(&entry, 1, pollTimeoutMilliseconds) <= 0) {
            continue;
        }
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) {
            continue;
        }
        const char* action = udev_device_get_action(device);
        const bool relevant = action != nullptr && (std::strcmp(action, "add") == 0 ||
                                                    std::strcmp(action, "remove") == 0);
        // The action string belongs to the device, so it is compared before this reference goes.
        udev_device_unref(device);
        if (relevant) {
            changed_();
        }
    }
}

}  // namespace av
