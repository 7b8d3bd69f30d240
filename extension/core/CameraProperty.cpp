/*
 * Maps each custom property to its four-character selector and wraps that into the framework's
 * name, so mode becomes "4cc_hvmd_glob_0000".
 */
#include "extension/core/CameraProperty.h"

namespace holvane {

std::string_view selector(CameraProperty property) {
    switch (property) {
        case CameraProperty::mode:
            return "hvmd";
        case CameraProperty::status:
            return "hvst";
    }
    return {};
}

std::string propertyName(CameraProperty property) {
    return "4cc_" + std::string(selector(property)) + "_glob_0000";
}

}  // namespace holvane
