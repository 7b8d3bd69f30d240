#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct udev;
struct udev_monitor;

namespace av {

// Watches the kernel's video4linux device events through libudev and calls changed(), on a thread
// of its own, whenever a video node is added or removed. Where no udev events can be had (no
// netlink in a container), start() says so and nothing is watched.
class UdevMonitor {
  public:
    explicit UdevMonitor(std::function<void()> changed);
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    bool start();

  private:
    void run();

    const std::function<void()> changed_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace av
