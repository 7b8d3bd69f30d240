/*
 * Finds the V4L2 cameras by listing sysfs, opening each video node and asking what it can do, and
 * keeps the result in devices_ under mutex_. The status query, the device list and the hot-plug
 * watcher go through rescan, which compares a fresh scan with the cached list and announces the
 * differences. An unchanged camera keeps its device object from one scan to the next, so object
 * identity tells what came and what went. Sessions, inputs and outputs are made here too, and
 * sessions share the loop factory and log given at construction.
 */
#include "platform/av/linux/V4l2CaptureSystem.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/linux/CaptureNotifier.h"
#include "platform/av/linux/SystemV4l2Calls.h"
#include "platform/av/linux/ThreadCaptureLoop.h"
#include "platform/av/linux/UdevMonitor.h"
#include "platform/av/linux/V4l2CaptureDevice.h"
#include "platform/av/linux/V4l2CaptureError.h"
#include "platform/av/linux/V4l2Device.h"
#include "platform/av/linux/V4l2VideoDataOutput.h"

namespace av {

namespace {

// "video12" → 12; other names are not capture nodes.
std::optional<unsigned> nodeNumber(const std::string& name) {
    // The bare name "video" has five characters and no number, so it is refused before parsing.
    if (!name.starts_with("video") || name.size() == 5) {
        return std::nullopt;
    }
    unsigned number = 0;
    const char* first = name.data() + 5;
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // Parsing must use up the whole name: "video1a" stops at the "a" and is refused, as is a
    // number too large for unsigned.
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return number;
}

std::vector<std::string> videoNodes(const std::filesystem::path& sysfsRoot) {
    std::vector<std::pair<unsigned, std::string>> found;
    // With an error code the iterator does not throw when the directory cannot be opened; the loop
    // then runs zero times and no camera is found.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(sysfsRoot / "class" / "video4linux", error)) {
        const std::string name = entry.path().filename().string();
        if (auto number = nodeNumber(name)) {
            found.emplace_back(*number, name);
        }
    }
    // Sorting the pairs compares numbers first, so video2 comes before video10, which sorting by
    // name would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [number, name] : found) {
        names.push_back(std::move(name));
    }
    return names;
}

// Access is part of the comparison, so a node whose permission changes counts as a different
// camera: the old object is disconnected and a new one connected.
bool sameCamera(const V4l2CaptureDevice& a, const V4l2CaptureDevice& b) {
    return a.path() == b.path() && a.identity() == b.identity() &&
           a.accessDenied() == b.accessDenied();
}

}  // namespace

std::shared_ptr<V4l2CaptureSystem> V4l2CaptureSystem::make(Options options) {
    return std::make_shared<V4l2CaptureSystem>(Token{}, std::move(options));
}

V4l2CaptureSystem::V4l2CaptureSystem(Token, Options options)
    : calls_(options.calls ? std::move(options.calls) : std::make_shared<SystemV4l2Calls>()),
      sysfsRoot_(std::move(options.sysfsRoot)),
      deviceRoot_(std::move(options.deviceRoot)),
      makeLoop_(options.makeLoop ? std::move(options.makeLoop)
                                 : V4l2CaptureSession::LoopFactory{[] {
                                       return std::make_unique<ThreadCaptureLoop>();
                                   }}),
      log_(std::move(options.log)) {
    {
        // The first scan fills the list without notifications or log lines, so cameras present
        // from the start are not announced as connected. It comes before the watcher starts, so
        // the first event has a list to be compared with.
        dispatch::MutexLock lock{mutex_};
        devices_ = scanLocked();
    }
    if (options.watchHotplug) {
        // The watcher ends before the system does (it is a member), so it may hold `this`.
        monitor_ = std::make_unique<UdevMonitor>([this] { rescan(); });
        if (!monitor_->start()) {
            monitor_.reset();
            log("no hot-plug events can be had here; cameras are looked for at every start");
        }
    }
}

V4l2CaptureSystem::~V4l2CaptureSystem() {
    // Ends the watcher while the members its callback uses through rescan are still alive.
    monitor_.reset();
}

void V4l2CaptureSystem::log(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

AuthorizationStatus V4l2CaptureSystem::authorizationStatus(MediaType) const {
    // rescan takes mutex_ itself, so it has to finish before the lock below.
    rescan();
    dispatch::MutexLock lock{mutex_};
    // One refused node makes the whole answer denied, even if another camera can be opened. With
    // no cameras at all the answer is authorized.
    for (const auto& device : devices_) {
        if (device->accessDenied()) {
            return AuthorizationStatus::denied;
        }
    }
    return AuthorizationStatus::authorized;
}

void V4l2CaptureSystem::requestAccess(MediaType mediaType,
                                      std::function<void(bool granted)> completion) {
    // Nobody is asked on Linux: the node's permission is the answer, now.
    completion(authorizationStatus(mediaType) == AuthorizationStatus::authorized);
}

std::vector<std::shared_ptr<CaptureDevice>> V4l2CaptureSystem::externalVideoDevices() {
    rescan();
    dispatch::MutexLock lock{mutex_};
    return {devices_.begin(), devices_.end()};
}

// Differences are worked out under the lock, but logging and posting wait until it is released, so
// a handler that calls back into the system does not meet a held mutex_.
void V4l2CaptureSystem::rescan() const {
    std::vector<std::shared_ptr<V4l2CaptureDevice>> connected;
    std::vector<std::shared_ptr<V4l2CaptureDevice>> disconnected;
    std::vector<std::string> lines;
    {
        dispatch::MutexLock lock{mutex_};
        auto found = scanLocked();
        for (auto& device : found) {
            // scanLocked makes a new object for a refused node each time; this match swaps the old
            // one back in, so a camera that stays refused is not announced again and again.
            auto known = std::find_if(devices_.begin(), devices_.end(), [&](const auto& old) {
                return old->isConnected() && sameCamera(*old, *device);
            });
            if (known != devices_.end()) {
                // The same camera on the same node keeps its object, and so its state.
                device = *known;
            } else {
                connected.push_back(device);
            }
        }
        for (const auto& old : devices_) {
            // Compares pointers, which works because the loop above has already put the kept
            // objects into found.
            if (std::find(found.begin(), found.end(), old) == found.end()) {
                disconnected.push_back(old);
            }
        }
        devices_ = std::move(found);
        const bool denied = std::any_of(devices_.begin(), devices_.end(),
                                        [](const auto& device) { return device->accessDenied(); });
        // The advice is logged once per spell of refusal, for the first refused node only. Once no
        // node is refused the flag falls back to false, and a later refusal is logged anew.
        if (denied && !deniedReported_) {
            for (const auto& device : devices_) {
                if (device->accessDenied()) {
                    lines.push_back(V4l2CaptureError::accessAdvice(
                        device->path(), V4l2CaptureError::groupOf(*calls_, device->path())));
                    break;
                }
            }
        }
        deniedReported_ = denied;
    }
    // Departures go first, so when one camera replaces another on the same node, listeners see the
    // old one leave before the new one arrives. The device is marked before the post, so handlers
    // already find it disconnected.
    for (const auto& device : disconnected) {
        device->markDisconnected();
        log("camera disconnected: " + device->path() + " (" + device->modelID() + ")");
        CaptureNotifier::post(captureDeviceWasDisconnectedNotification, device);
    }
    for (const auto& device : connected) {
        log("camera connected: " + device->path() + " (" + device->modelID() + ", " +
            device->uniqueID() + ")");
        CaptureNotifier::post(captureDeviceWasConnectedNotification, device);
    }
    for (const auto& line : lines) {
        log(line);
    }
}

// Reuses the known object only if the identity read from sysfs now still matches, since another
// camera may have taken over the node number. Refused nodes are opened again on each scan, which
// is how a newly granted permission is noticed.
std::vector<std::shared_ptr<V4l2CaptureDevice>> V4l2CaptureSystem::scanLocked() const {
    std::vector<std::shared_ptr<V4l2CaptureDevice>> found;
    for (const auto& node : videoNodes(sysfsRoot_)) {
        const std::string path = (deviceRoot_ / node).string();
        auto known = std::find_if(devices_.begin(), devices_.end(), [&](const auto& device) {
            return device->path() == path && device->isConnected() && !device->accessDenied() &&
                   device->identity() == UsbIdentity::read(sysfsRoot_, node);
        });
        if (known != devices_.end()) {
            // Already read; reading a node's formats again while it streams gains nothing.
            found.push_back(*known);
        } else if (auto device = discover(node)) {
            found.push_back(std::move(device));
        }
    }
    return found;
}

// Returns null for a node that is not a usable camera. The node is open only for the length of
// this call: the handle in opened closes it on return.
std::shared_ptr<V4l2CaptureDevice> V4l2CaptureSystem::discover(const std::string& node) const {
    V4l2CaptureDevice::Description description;
    description.path = (deviceRoot_ / node).string();
    description.identity = UsbIdentity::read(sysfsRoot_, node);
    auto opened = V4l2Device::open(calls_, description.path);
    if (!opened) {
        if (!V4l2CaptureError::meansAccessDenied(opened.error())) {
            // Gone between the listing and the open, or not a camera we can reach.
            return nullptr;
        }
        // A refused node cannot be asked its name or capabilities, so it is listed under its node
        // name without knowing whether it captures video.
        description.accessDenied = true;
        description.cardName = node;
        return V4l2CaptureDevice::make(calls_, std::move(description));
    }
    auto& device = **opened;
    const auto capability = device.capabilities();
    if (!capability || !V4l2Device::capturesVideo(*capability)) {
        return nullptr;
    }
    const auto* card = reinterpret_cast<const char*>(capability->card);
    // The card field has a fixed size, so strnlen stops at its end even if no terminator is found.
    description.cardName.assign(card, strnlen(card, sizeof capability->card));
    if (auto formats = device.enumerateFormats()) {
        description.formats = V4l2FormatList::from(*formats);
        // Only a driver that listed formats, none of them recognised, is dropped. If the listing
        // fails or is empty, the camera stays, with an empty format list.
        if (!formats->empty() && description.formats.entries.empty()) {
            // Frames of none of the kinds a camera here is read in: an infrared camera for face
            // sign-in (greyscale only), which shares the colour camera's USB identity.
            return nullptr;
        }
    }
    if (auto format = device.format()) {
        description.format = *format;
    }
    if (auto interval = device.frameInterval()) {
        description.interval = *interval;
    }
    return V4l2CaptureDevice::make(calls_, std::move(description));
}

std::shared_ptr<CaptureSession> V4l2CaptureSystem::makeSession() {
    return V4l2CaptureSession::make(makeLoop_, log_);
}

std::expected<std::shared_ptr<CaptureDeviceInput>, Error> V4l2CaptureSystem::makeDeviceInput(
    const std::shared_ptr<CaptureDevice>& device) {
    // A null device fails this cast as well, and so gets the same EINVAL as a device of another
    // capture system.
    auto v4l2 = std::dynamic_pointer_cast<V4l2CaptureDevice>(device);
    if (!v4l2) {
        return std::unexpected(
            Error{V4l2CaptureError::domain, EINVAL, "This device can\u2019t be used for capture."});
    }
    if (!v4l2->isConnected()) {
        return std::unexpected(V4l2CaptureError::from(ENODEV, v4l2->path(), ""));
    }
    return std::make_shared<CaptureDeviceInput>(device);
}

std::shared_ptr<CaptureVideoDataOutput> V4l2CaptureSystem::makeVideoDataOutput() {
    return V4l2VideoDataOutput::make();
}

}  // namespace av
