#pragma once

#include <string>
#include <string_view>

namespace cmio {

// Properties are named by text: the framework's standard names below, and custom names of the
// form "4cc_" + selector + "_glob_0000".
using PropertyName = std::string;

namespace property {
inline constexpr std::string_view providerManufacturer =
    "CMIOExtensionPropertyProviderManufacturer";
inline constexpr std::string_view deviceModel = "CMIOExtensionPropertyDeviceModel";
inline constexpr std::string_view deviceTransportType = "CMIOExtensionPropertyDeviceTransportType";
inline constexpr std::string_view streamActiveFormatIndex =
    "CMIOExtensionPropertyStreamActiveFormatIndex";
inline constexpr std::string_view streamFrameDuration = "CMIOExtensionPropertyStreamFrameDuration";
inline constexpr std::string_view streamMaxFrameDuration =
    "CMIOExtensionPropertyStreamMaxFrameDuration";

// Whether the framework defines the property as one a client only reads, whatever its object
// answers for it.
constexpr bool isReadOnly(std::string_view name) {
    return name == providerManufacturer || name == deviceModel || name == deviceTransportType;
}
}  // namespace property

}  // namespace cmio
