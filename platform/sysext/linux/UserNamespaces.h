#pragma once

namespace sysext {

// Whether this user's processes may make user namespaces, as the user's service manager does for
// a unit with PrivateUsers=: kernels and security modules can forbid it to unprivileged users.
struct UserNamespaces {
    // Asks the kernel, in a child process that tries to make one.
    static bool available();
};

}  // namespace sysext
