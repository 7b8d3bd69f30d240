/*
 * Sorts errno values into the few causes a user can act on, namely busy, refused and unplugged,
 * and words a message for each; other codes get the path and the system's text. The original code
 * is kept in the Error.
 */
#include "platform/av/linux/V4l2CaptureError.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/av/linux/V4l2Calls.h"

namespace av {

bool V4l2CaptureError::meansDisconnected(int code) {
    // ENOENT counts too, because a device node's path can vanish when the camera is unplugged.
    return code == ENODEV || code == ENOENT || code == ENXIO;
}

bool V4l2CaptureError::meansAccessDenied(int code) {
    return code == EACCES || code == EPERM;
}

std::string V4l2CaptureError::accessAdvice(const std::string& path, const std::string& group) {
    if (group.empty()) {
        return "Camera access denied: this user may not open " + path + ".";
    }
    return "Camera access denied: " + path + " is open to members of the group \u201c" + group +
           "\u201d; add this user to it (usermod -aG " + group + " USER) and log in again.";
}

Error V4l2CaptureError::from(int code, const std::string& path, const std::string& group) {
    if (code == EBUSY) {
        return {domain, code, "The camera is in use by another application."};
    }
    if (meansAccessDenied(code)) {
        return {domain, code, accessAdvice(path, group)};
    }
    if (meansDisconnected(code)) {
        return {domain, code, "The camera is not connected."};
    }
    return {domain, code, path + ": " + std::strerror(code)};
}

std::string V4l2CaptureError::groupOf(V4l2Calls& calls, const std::string& path) {
    struct stat status {};
    if (calls.stat(path, &status) != 0) {
        return {};
    }
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> scratch(4096);
    // An unknown group id returns 0 with a null result, so both are tested. A failed lookup,
    // including an entry too large for the buffer, gives an empty name, and accessAdvice() then
    // leaves the group out.
    if (getgrgid_r(status.st_gid, &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr || found->gr_name == nullptr) {
        return {};
    }
    // The name points into scratch, so it is copied into the returned string before that buffer is
    // freed.
    return found->gr_name;
}

}  // namespace av
