#pragma once

#include <array>
#include <string_view>

#include "platform/cmio/Error.h"

namespace holvane {

// The failures that the virtual camera returns to the framework call that asked, in the order of
// their codes.
enum class CameraError {
    invalidSelection,
    unsupportedFormat,
    inactiveStream,
};

// The case names in the order of their codes, as a caller outside the process reads them.
inline constexpr std::array<std::string_view, 3> cameraErrorCases = {
    "invalidSelection",
    "unsupportedFormat",
    "inactiveStream",
};

// The domain under which a CameraError reaches the framework.
inline constexpr std::string_view cameraErrorDomain =
    "local_holvane_mac_camera_extension.CameraError";

// The framework error for failure: the camera error domain, with the case number as the code.
cmio::Error frameworkError(CameraError failure);

}  // namespace holvane
