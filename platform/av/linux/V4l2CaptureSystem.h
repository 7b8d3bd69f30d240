#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/av/CaptureSystem.h"
#include "platform/av/linux/V4l2CaptureSession.h"
#include "platform/dispatch/Mutex.h"

namespace av {

class UdevMonitor;
class V4l2Calls;
class V4l2CaptureDevice;

// The capture framework on V4L2: the cameras are the /dev/video* nodes that capture video in a
// pixel format the framework names (a camera's metadata nodes, and the infrared node a BRIO has
// beside its colour one, are left out), each known by its USB identity from sysfs. Discovery
// looks again at every call, so a camera plugged in later is found by the next capture run; while
// the system watches hot-plug events (libudev), a camera that comes or goes also raises the
// device connected or disconnected notification at once.
//
// Camera access on Linux is the permission on the device node: a node this user may not open
// makes the status denied (never notDetermined), and the log line says which group grants it.
//
//     av::V4l2CaptureSystem::Options options;  // the real kernel, /sys and /dev
//     options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
//     auto capture = av::V4l2CaptureSystem::make(std::move(options));
//
// Thread-safe.
class V4l2CaptureSystem final : public CaptureSystem,
                                public std::enable_shared_from_this<V4l2CaptureSystem> {
    struct Token {};

  public:
    struct Options {
        // The system calls of the device nodes; the kernel's when empty.
        std::shared_ptr<V4l2Calls> calls;
        std::filesystem::path sysfsRoot = "/sys";
        std::filesystem::path deviceRoot = "/dev";
        // Makes each capture stream's loop; a thread of its own when empty.
        V4l2CaptureSession::LoopFactory makeLoop;
        // Where the one line for each event worth knowing goes (a camera plugged in or out,
        // access refused); nowhere when empty.
        std::function<void(const std::string&)> log;
        // Whether to watch hot-plug events through libudev.
        bool watchHotplug = false;
    };

    static std::shared_ptr<V4l2CaptureSystem> make(Options options);
    V4l2CaptureSystem(Token, Options options);
    ~V4l2CaptureSystem() override;

    // CaptureSystem
    AuthorizationStatus authorizationStatus(MediaType mediaType) const override;
    void requestAccess(MediaType mediaType, std::function<void(bool granted)> completion) override;
    std::vector<std::shared_ptr<CaptureDevice>> externalVideoDevices() override;
    std::shared_ptr<CaptureSession> makeSession() override;
    std::expected<std::shared_ptr<CaptureDeviceInput>, Error> makeDeviceInput(
        const std::shared_ptr<CaptureDevice>& device) override;
    std::shared_ptr<CaptureVideoDataOutput> makeVideoDataOutput() override;

    // Looks at the nodes again: new cameras are connected, vanished ones disconnected, each with
    // its notification. The hot-plug watcher calls it; so does discovery.
    void rescan() const HOLVANE_EXCLUDES(mutex_);

  private:
    std::vector<std::shared_ptr<V4l2CaptureDevice>> scanLocked() const HOLVANE_REQUIRES(mutex_);
    std::shared_ptr<V4l2CaptureDevice> discover(const std::string& node) const;
    void log(const std::string& line) const;

    const std::shared_ptr<V4l2Calls> calls_;
    const std::filesystem::path sysfsRoot_;
    const std::filesystem::path deviceRoot_;
    const V4l2CaptureSession::LoopFactory makeLoop_;
    const std::function<void(const std::string&)> log_;
    mutable dispatch::Mutex mutex_;
    // A cache of what the nodes said last; looking again changes no observable state.
    mutable std::vector<std::shared_ptr<V4l2CaptureDevice>> devices_ HOLVANE_GUARDED_BY(mutex_);
    mutable bool deniedReported_ HOLVANE_GUARDED_BY(mutex_) = false;
    std::unique_ptr<UdevMonitor> monitor_;
};

}  // namespace av
