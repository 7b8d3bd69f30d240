/*
 * Finds the camera, works out the settings for a video mode, writes them to the device and reads
 * the result back. The steps build on each other: findDevice yields the device, configurationFor
 * picks one of its current formats and a frame duration, apply writes them, and verify compares
 * what the device then reports. Nothing is remembered between calls, so the device may change in
 * the meantime; that is why apply checks the connection, the format and the durations again before
 * it writes.
 */
#include "extension/source/VideoSource.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/source/VideoModes.h"
#include "extension/source/VideoRate.h"
#include "platform/av/CaptureDevice.h"
#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/CaptureSystem.h"

namespace holvane {

namespace VideoSource {

namespace {

constexpr std::string_view vendorPiece = "VendorID_1133";
constexpr std::string_view productPiece = "ProductID_2142";
// The same pair as the decimal pieces above: 0x046D is 1133 and 0x085E is 2142. All three
// constants have to change together.
constexpr uint64_t usbIdentity = 0x046D085E;  // vendor << 16 | product

const char* const noMatchMessage =
    "Couldn\u2019t match this BRIO to a video stream. Check its USB connection.";
const char* const modeGoneMessage =
    "That video mode is no longer available. Check the USB connection and refresh the formats.";
const char* const rateGoneMessage = "This camera no longer supports that frame rate.";
const char* const automaticRateMessage = "Automatic video frame rate is controlling this device.";

// "0x" and one or more hexadecimal digits whose value fits 64 bits; nothing else (no sign, no
// spaces) is a USB identity.
std::optional<uint64_t> usbIdentityOf(std::string_view uniqueID) {
    if (!uniqueID.starts_with("0x")) {
        return std::nullopt;
    }
    const char* const last = uniqueID.data() + uniqueID.size();
    uint64_t value = 0;
    // from_chars does not accept a "0x" prefix in base 16, hence the skip of two characters. It
    // reports an error for no digits or more than 64 bits, and the comparison of end with last
    // rejects trailing characters, as in "0x12g".
    const auto [end, error] = std::from_chars(uniqueID.data() + 2, last, value, 16);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

std::optional<cm::VideoFormatDescription::Dimensions> dimensionsOf(
    const std::shared_ptr<av::CaptureDeviceFormat>& format) {
    if (!format) {
        return std::nullopt;
    }
    return format->formatDescription().dimensions();
}

std::string rateText(const cm::Time& duration) {
    auto rate = VideoRate::fromFrameDuration(duration);
    return rate ? rate->label() : "automatic frame rate";
}

}  // namespace

// Splits the identifier at spaces and compares whole pieces, so "VendorID_11330" does not count as
// the vendor. The two pieces may stand in either order with other words around them; both must be
// present.
bool isBrioModel(const std::string& modelID) {
    bool vendor = false;
    bool product = false;
    std::string_view rest = modelID;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const auto piece = rest.substr(0, space);
        vendor = vendor || piece == vendorPiece;
        product = product || piece == productPiece;
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    return vendor && product;
}

std::expected<std::shared_ptr<av::CaptureDevice>, Failure> findDevice(uint32_t location,
                                                                      bool fallback) {
    std::vector<std::shared_ptr<av::CaptureDevice>> candidates;
    for (auto& device : av::CaptureSystem::current()->externalVideoDevices()) {
        if (device && isBrioModel(device->modelID())) {
            candidates.push_back(std::move(device));
        }
    }
    if (location != 0) {
        // The location fills the upper 32 bits: 0x14100000 gives 0x14100000046D085E. It is widened
        // first because shifting a 32-bit value by 32 is undefined.
        const uint64_t expected = (static_cast<uint64_t>(location) << 32) | usbIdentity;
        for (const auto& candidate : candidates) {
            // An identifier that does not parse gives an empty optional, which never equals a
            // number, so that candidate is passed over.
            if (usbIdentityOf(candidate->uniqueID()) == expected) {
                return candidate;
            }
        }
    }
    // Also reached when a non-zero location matched nothing. With two or more candidates the
    // choice would be a guess, so the search fails instead.
    if (fallback && candidates.size() == 1) {
        return candidates.front();
    }
    return std::unexpected(Failure::unavailable(noMatchMessage));
}

std::expected<Configuration, Failure> configurationFor(
    const VideoMode& mode, const std::shared_ptr<av::CaptureDevice>& device) {
    // One snapshot serves both the catalogue and the lookup below, because formatIndex is a
    // position in exactly this list.
    const auto formats = device->formats();
    auto catalogue = VideoModes::build(formats);
    if (!catalogue) {
        return std::unexpected(catalogue.error());
    }
    const auto timing = catalogue->timing(mode);
    if (!timing || timing->formatIndex < 0 ||
        static_cast<size_t>(timing->formatIndex) >= formats.size()) {
        return std::unexpected(Failure::unavailable(modeGoneMessage));
    }
    // The same duration as minimum and maximum leaves the device no room to vary, which pins the
    // frame rate.
    return Configuration{formats[static_cast<size_t>(timing->formatIndex)], timing->duration,
                         timing->duration};
}

// Both ends of a range count: with durations from 1/60 s to 1/30 s, 1/60 and 1/50 pass and 1/25
// does not. A format without ranges supports nothing.
bool supports(const cm::Time& duration, const av::CaptureDeviceFormat& format) {
    if (!duration.isNumeric()) {
        return false;
    }
    const auto& ranges = format.videoSupportedFrameRateRanges();
    return std::any_of(ranges.begin(), ranges.end(), [&](const av::FrameRateRange& range) {
        return range.minFrameDuration <= duration && duration <= range.maxFrameDuration;
    });
}

std::expected<void, ApplyError> apply(const Configuration& configuration,
                                      const std::shared_ptr<av::CaptureDevice>& device,
                                      const std::shared_ptr<av::CaptureSession>& session) {
    if (!device->isConnected()) {
        return std::unexpected(Failure::disconnected());
    }
    // Formats match by pointer, so one kept from before a reconnection is not found even if its
    // size and rates are the same, and is reported as a disconnection.
    const auto formats = device->formats();
    if (!configuration.format ||
        std::find(formats.begin(), formats.end(), configuration.format) == formats.end()) {
        return std::unexpected(Failure::disconnected());
    }
    if (!supports(configuration.minimum, *configuration.format) ||
        !supports(configuration.maximum, *configuration.format) ||
        configuration.minimum > configuration.maximum) {
        return std::unexpected(Failure::unavailable(rateGoneMessage));
    }

    // The lock comes before the session block, so a refusal can return here with nothing to undo.
    if (auto locked = device->lockForConfiguration(); !locked) {
        return std::unexpected(locked.error());
    }
    session->beginConfiguration();
    // Problems found from here on are stored rather than returned, so that the commit and the
    // unlock below run for every branch.
    std::optional<Failure> outcome;
    // Asked again because the device may have gone between the first check and the lock.
    if (!device->isConnected()) {
        outcome = Failure::disconnected();
    } else if (device->isAutoVideoFrameRateEnabled().value_or(false)) {
        outcome = Failure::unavailable(automaticRateMessage);
    } else {
        // The format must be set first: activating it resets both frame durations to its defaults
        // and would wipe out values written earlier.
        device->setActiveFormat(configuration.format);
        device->setActiveVideoMinFrameDuration(configuration.minimum);
        device->setActiveVideoMaxFrameDuration(configuration.maximum);
    }
    session->commitConfiguration();
    device->unlockForConfiguration();
    if (outcome) {
        return std::unexpected(*outcome);
    }
    return {};
}

// Compares dimensions and rates only, not the format object or its pixel format. Rates go through
// VideoRate, so durations that differ slightly but convert to the same rate count as equal.
bool isApplied(const Configuration& configuration, const av::CaptureDevice& device) {
    const auto active = dimensionsOf(device.activeFormat());
    const auto wanted = dimensionsOf(configuration.format);
    if (!active || !wanted || *active != *wanted) {
        return false;
    }
    return VideoRate::fromFrameDuration(device.activeVideoMinFrameDuration()) ==
               VideoRate::fromFrameDuration(configuration.minimum) &&
           VideoRate::fromFrameDuration(device.activeVideoMaxFrameDuration()) ==
               VideoRate::fromFrameDuration(configuration.maximum);
}

std::expected<void, Failure> verify(const VideoMode& mode, const Configuration& configuration,
                                    const std::shared_ptr<av::CaptureDevice>& device,
                                    const std::shared_ptr<av::CaptureSession>& session) {
    if (!device->isConnected() || !session->isRunning()) {
        return std::unexpected(Failure::disconnected());
    }
    if (isApplied(configuration, *device)) {
        return {};
    }
    const auto active =
        dimensionsOf(device->activeFormat()).value_or(cm::VideoFormatDescription::Dimensions{});
    const std::string message =
        "Requested " + std::to_string(mode.resolution.width) + " \u00d7 " +
        std::to_string(mode.resolution.height) + " \u00b7 " + mode.rate.label() +
        ". The BRIO reported " + std::to_string(active.width) + " \u00d7 " +
        std::to_string(active.height) + " at " + rateText(device->activeVideoMaxFrameDuration()) +
        " to " + rateText(device->activeVideoMinFrameDuration()) + ". Try another format.";
    return std::unexpected(Failure::unavailable(message));
}

}  // namespace VideoSource

}  // namespace holvane
