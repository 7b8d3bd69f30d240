#pragma once

#include <string_view>

// The names under which the camera is reached on the session bus. The extension's D-Bus service
// and the controlling program share them; the controlling program links nothing else of the
// extension.
//
// Every object (provider, device, stream) answers, on its own interface:
//     AvailableProperties() -> as          the framework names of the properties it has
//     GetProperties(as names) -> a{sv}     the named properties' values
//     SetProperties(a{sv})                 writes properties by framework name
// and the stream also Formats() -> a(sii(xiux)(xiux)): per format its pixel format as four
// characters, width, height, minimum and maximum frame duration.
// A value travels as text "s", integer "x", real "d", bytes "ay", and a media time as the
// structure (value "x", timescale "i", flags "u", epoch "x").
//
// A refused call is a D-Bus error named after the refusing error domain (the camera's
// "local_holvane_mac_camera_extension.CameraError", or frameworkErrorName for the framework's own
// refusals), whose message is the case and its number, e.g. "invalidSelection (0)".
namespace cmio::bus {

inline constexpr std::string_view serviceName = "local.holvane.mac.camera.extension";

// The root holds org.freedesktop.DBus.ObjectManager: a device appears through InterfacesAdded
// with its current properties and leaves through InterfacesRemoved.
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

// The device's mode ("s", read-write) and status ("s", read-only) as plain D-Bus properties of
// the device interface, with org.freedesktop.DBus.Properties.PropertiesChanged for every
// announcement the device makes.
inline constexpr std::string_view modeProperty = "Mode";
inline constexpr std::string_view statusProperty = "Status";

inline constexpr std::string_view frameworkErrorName = "cmio.FrameworkError";

}  // namespace cmio::bus
