#pragma once

#include <string>

namespace sysext {

// What the system-extension service knows of one installed copy of an extension: a plain value
// handed to a request's delegate. The build version is text because bundles carry it as text.
struct ExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleVersion;
    bool isEnabled = false;
    bool isUninstalling = false;
    bool isAwaitingUserApproval = false;

    friend bool operator==(const ExtensionProperties&, const ExtensionProperties&) = default;
};

}  // namespace sysext
