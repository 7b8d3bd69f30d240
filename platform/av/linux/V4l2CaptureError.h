#pragma once

#include <string>

#include "platform/av/Error.h"

namespace av {

class V4l2Calls;

// The capture framework's errors for what a device node answered, by errno.
struct V4l2CaptureError {
    static constexpr const char* domain = "av.V4L2CaptureErrorDomain";

    // group is the group that owns the node (empty when unknown); an access refusal names it,
    // since on Linux belonging to that group is what grants the camera.
    static Error from(int code, const std::string& path, const std::string& group);

    static bool meansDisconnected(int code);
    static bool meansAccessDenied(int code);

    // The name of the group owning the node, or "" when it cannot be told.
    static std::string groupOf(V4l2Calls& calls, const std::string& path);
    // The one line that tells the user how to get access to the node.
    static std::string accessAdvice(const std::string& path, const std::string& group);
};

}  // namespace av
