#pragma once

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// How the camera is reached on the session bus: its names, the types its values travel as, the
// largest values it takes, and the guard that turns sdbus-c++'s exceptions into answers. The
// extension's D-Bus service and the controlling program both build on this header, and it links
// nothing but sdbus-c++; local.holvane.mac.camera.extension.xml beside it is the same contract
// as introspection data, and the live objects are checked against it.
//
// Every object (provider, device, stream) answers, on its own interface:
//     AvailableProperties() -> as          the framework names of the properties it has
//     GetProperties(as names) -> a{sv}     the named properties' values
//     SetProperties(a{sv})                 writes properties by framework name, all or none
// the stream also Formats() -> a(sii(xiux)(xiux)): per format its pixel format as four
// characters, width, height, minimum and maximum frame duration; and the device
// AvailableModes() -> a(siixb): per mode of the catalogue its text, width, height, rate in
// thousandths of a frame per second, and whether it is the selected one.
// A value travels as text "s", integer "x", real "d", bytes "ay", and a media time as the
// structure (value "x", timescale "i", flags "u", epoch "x").
//
// A refused call is a D-Bus error named after the refusing error domain (the camera's
// "local_holvane_mac_camera_extension.CameraError", or frameworkErrorName for the framework's own
// refusals), whose message is the case and its number, e.g. "invalidSelection (0)"; a value
// beyond the limits below, a key given twice or arguments of the wrong signature are refused as
// invalidArgsError, and a write naming a read-only property as propertyReadOnlyError.
namespace cmio::bus {

inline constexpr std::string_view serviceName = "local.holvane.mac.camera.extension";

// The root holds org.freedesktop.DBus.ObjectManager: a device and its stream appear through
// InterfacesAdded with their current properties and leave through InterfacesRemoved.
inline constexpr std::string_view rootPath = "/local/holvane/mac/camera/extension";
inline constexpr std::string_view providerPath = "/local/holvane/mac/camera/extension/provider";
// A device is published at devicePathPrefix followed by its generation (1, 2, ...): a device
// rebuilt for a new mode is a new object, so a caller that still holds the old path is refused
// instead of reaching the new device by accident.
inline constexpr std::string_view devicePathPrefix = "/local/holvane/mac/camera/extension/device";
// A device's stream lives at its device's path followed by this.
inline constexpr std::string_view streamPathSuffix = "/stream";

inline constexpr std::string_view providerInterface = "local.holvane.mac.camera.extension.Provider";
inline constexpr std::string_view deviceInterface = "local.holvane.mac.camera.extension.Device";
inline constexpr std::string_view streamInterface = "local.holvane.mac.camera.extension.Stream";

inline constexpr std::string_view availablePropertiesMethod = "AvailableProperties";
inline constexpr std::string_view getPropertiesMethod = "GetProperties";
inline constexpr std::string_view setPropertiesMethod = "SetProperties";
inline constexpr std::string_view formatsMethod = "Formats";
inline constexpr std::string_view availableModesMethod = "AvailableModes";

// The device's mode ("s", read-write) and status ("s", read-only) as plain D-Bus properties of
// the device interface, with org.freedesktop.DBus.Properties.PropertiesChanged for every
// announcement the device makes. A Mode write is answered once the camera has taken or refused
// it.
inline constexpr std::string_view modeProperty = "Mode";
inline constexpr std::string_view statusProperty = "Status";
// The stream's counts ("a{st}", read-only) of what its frame path has done: framesSent, repeats,
// cameraDrops, discontinuities, and over the last minute ticks and tickLatenessP50Ns,
// tickLatenessP99Ns and tickLatenessMaxNs. Read when asked; no change is announced.
inline constexpr std::string_view statisticsProperty = "Statistics";

// The bus's own interface for plain properties, through which Mode and Status are also read
// and written.
inline constexpr std::string_view propertiesInterface = "org.freedesktop.DBus.Properties";

inline constexpr std::string_view frameworkErrorName = "cmio.FrameworkError";
inline constexpr std::string_view invalidArgsError = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view propertyReadOnlyError =
    "org.freedesktop.DBus.Error.PropertyReadOnly";
// What a call to an object path nobody exports gets, such as a device that was replaced.
inline constexpr std::string_view unknownObjectError = "org.freedesktop.DBus.Error.UnknownObject";

// No property takes more than this: a longer text, a longer array or a deeper nesting of
// variants is refused before it is read.
inline constexpr std::size_t maxTextBytes = 256;
inline constexpr std::size_t maxArrayEntries = 4096;
inline constexpr std::size_t maxVariantDepth = 8;

// Values as they travel.
using Time = sdbus::Struct<int64_t, int32_t, uint32_t, int64_t>;
// Pixel format as four characters, width, height, minimum and maximum frame duration.
using Format = sdbus::Struct<std::string, int32_t, int32_t, Time, Time>;
// The mode's text, width, height, rate in thousandths of a frame per second, and whether it is
// the selected one.
using Mode = sdbus::Struct<std::string, int32_t, int32_t, int64_t, bool>;
// Property values by framework name.
using Values = std::map<std::string, sdbus::Variant>;
// Counts by name.
using Counts = std::map<std::string, uint64_t>;

// A call that did not succeed: the D-Bus error name and its message.
struct CallFailure {
    std::string name;
    std::string message;

    friend bool operator==(const CallFailure&, const CallFailure&) = default;
};

// Runs call, which may throw as sdbus-c++ does, and answers its result or why it failed. This is
// the one place where a bus exception stops; nothing thrown leaves it.
template <typename Call>
auto guarded(Call&& call) -> std::expected<std::invoke_result_t<Call&>, CallFailure> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
            call();
            return {};
        } else {
            return call();
        }
    } catch (const sdbus::Error& error) {
        return std::unexpected(CallFailure{error.getName(), error.getMessage()});
    } catch (const std::exception& error) {
        return std::unexpected(CallFailure{"org.freedesktop.DBus.Error.Failed", error.what()});
    }
}

}  // namespace cmio::bus
