#pragma once

#include <array>
#include <string>
#include <string_view>

namespace holvane {

// The custom properties of the virtual camera, in the order in which they are answered.
enum class CameraProperty {
    mode,
    status,
};

inline constexpr std::array<CameraProperty, 2> allCameraProperties = {CameraProperty::mode,
                                                                      CameraProperty::status};

// The four-character selector of a property: "hvmd" or "hvst".
std::string_view selector(CameraProperty property);
// The framework name of a property: "4cc_" + selector + "_glob_0000".
std::string propertyName(CameraProperty property);

}  // namespace holvane
