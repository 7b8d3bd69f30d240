#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysext {

// The user unit that runs an installed extension as a service: its program with its arguments
// (no shell in between), restarted when it fails, started with the user's session, and confined
// to what a camera needs: it reads the system and the home folder, writes only its own defaults,
// reaches the session's sockets, udev and video devices, and nothing else.
struct UnitFile {
    std::string description;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // The extension's folder under the user's configuration folder, where it keeps its defaults:
    // the one place the unit lets it write. A name that could leave that folder gives it none.
    std::string defaultsFolder;
    // Whether the manager can give the service a user namespace of its own, which a user's manager
    // needs for every file system and kernel fence (see UserNamespaces).
    bool userNamespaces = true;

    // The unit name for a bundle identifier; none for an identifier that a unit name cannot
    // hold as it is (anything but letters, digits, "." and "-", or a leading "." or "-").
    static std::optional<std::string> nameFor(std::string_view identifier);

    // Whether the service manager runs a program from this path: it refuses quotes,
    // backslashes and control characters in one.
    static bool canRunFrom(const std::filesystem::path& program);

    // The ExecStart= line: every word quoted, so that spaces, quotes, "%" and "$" in the
    // program's path or its arguments reach it as they are.
    std::string execStart() const;
    std::string text() const;

    // Replaces the file at path as a whole (a symbolic link there is replaced, not followed);
    // the reason when it cannot.
    std::expected<void, std::string> writeTo(const std::filesystem::path& path) const;
};

}  // namespace sysext
