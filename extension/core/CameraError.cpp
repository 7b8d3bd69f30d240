/*
 * Carries a camera failure to the framework as the enumerator's number under the camera domain, so
 * reordering the cases changes the codes.
 */
#include "extension/core/CameraError.h"

#include <cstdint>
#include <string>

namespace holvane {

cmio::Error frameworkError(CameraError failure) {
    return cmio::Error{std::string(cameraErrorDomain), static_cast<int64_t>(failure)};
}

}  // namespace holvane
