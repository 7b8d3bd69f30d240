/*
 * Turns the fields of a service description into the text of a systemd user unit and puts that
 * text on disk. text builds the whole unit, taking its command line from execStart, and writeTo
 * saves the result through a temporary file and a rename. Values are treated by kind on the way
 * in: command words are quoted, the description loses awkward characters, and an unsafe folder
 * name becomes empty. The unit's name and the program's path are checked by separate static
 * functions that a caller asks itself, since neither text nor writeTo calls them.
 */
#include "platform/sysext/linux/UnitFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/sysext/linux/ExtensionCopy.h"

namespace sysext {

namespace {

// One word of a command line as the service manager reads it back: inside double quotes with
// C escapes, placeholders ("%") doubled everywhere and variables ("$") doubled in the arguments,
// the only words where the service manager expands them.
std::string commandWord(std::string_view word, bool isArgument) {
    // An argument 50%$A becomes "50%%$$A", while in the program's path the same text becomes
    // "50%%$A"; a tab becomes \x09 in both. An empty word still yields a pair of quotes, so an
    // empty argument keeps its place.
    std::string text = "\"";
    for (char c : word) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters below; unsigned, they are 0x80 or more and are copied as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (c == '%' || (c == '$' && isArgument)) {
            text += c;
            text += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // Room for exactly the backslash, the x, two hexadecimal digits and the terminating
            // zero; a byte never needs more digits.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

}  // namespace

std::optional<std::string> UnitFile::nameFor(std::string_view identifier) {
    // A "+" is refused here even in a name that isSafeName accepts, because a unit name cannot
    // hold one. Refusing rather than escaping keeps the unit name equal to the identifier plus its
    // suffix.
    if (!ExtensionCopy::isSafeName(identifier) || identifier.find('+') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(identifier) + ".service";
}

// Tests the path byte by byte. Spaces, "%" and "$" pass, as commandWord's quoting deals with
// those.
bool UnitFile::canRunFrom(const std::filesystem::path& program) {
    return std::ranges::none_of(program.native(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '"' || c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7f;
    });
}

// A program /opt/My Cam/cam with the argument "a b" gives ExecStart="/opt/My Cam/cam" "a b". The
// line has no line break of its own; text adds it.
std::string UnitFile::execStart() const {
    std::string line = "ExecStart=";
    line.append(commandWord(program.string(), false));
    for (const std::string& argument : arguments) {
        line.append(" ").append(commandWord(argument, true));
    }
    return line;
}

std::string UnitFile::text() const {
    // A description is only read by people: what a unit file would read as a line break, a
    // continuation or a placeholder becomes a blank.
    std::string descriptionText;
    for (char c : description) {
        const auto byte = static_cast<unsigned char>(c);
        // Replaces byte for byte, so the length stays the same and UTF-8 letters survive: "50%
        // off" becomes "50", two blanks and "off".
        descriptionText += byte < 0x20 || byte == 0x7f || c == '%' || c == '\\' ? ' ' : c;
    }
    // An empty assignment is a valid line that allows no folder at all.
    const std::string defaults =
        ExtensionCopy::isSafeName(defaultsFolder) ? defaultsFolder : std::string();
    // What a user's manager can apply only inside a user namespace of the unit's own; without
    // one it would fail the service instead of starting it less confined.
    const std::string namespaced = userNamespaces ? "PrivateUsers=yes\n"
                                                    "ProtectSystem=strict\n"
                                                    "ProtectHome=read-only\n"
                                                    "# The kernel settings below mount the API "
                                                    "file systems, which leaves /run writable.\n"
                                                    "ReadOnlyPaths=/run\n"
                                                    "PrivateTmp=yes\n"
                                                    "PrivateIPC=yes\n"
                                                    "PrivateMounts=yes\n"
                                                    "ProtectHostname=yes\n"
                                                    "ProtectClock=yes\n"
                                                    "ProtectKernelTunables=yes\n"
                                                    "ProtectKernelModules=yes\n"
                                                    "ProtectKernelLogs=yes\n"
                                                    "ProtectControlGroups=yes\n"
                                                    "CapabilityBoundingSet=\n"
                                                    "AmbientCapabilities=\n"
                                                  : "# No user namespaces here: the file system "
                                                    "and kernel are not fenced off.\n";
    // Order matters in the system call filter: the first line makes it a list of allowed calls,
    // and the "~" line then takes the privileged ones out of that list. A refused call returns
    // EPERM to the program instead of killing it. With Type=exec the start job ends only once the
    // program has been executed, so a program that cannot be executed shows up as a failed start.
    return "# Written by the Holvane Camera setup application, and removed with the extension.\n"
           "[Unit]\n"
           "Description=" +
           descriptionText +
           "\n"
           "\n"
           "[Service]\n"
           "Type=exec\n" +
           execStart() +
           "\n"
           "Restart=on-failure\n"
           "\n" +
           namespaced + "ConfigurationDirectory=" + defaults +
           "\n"
           "ConfigurationDirectoryMode=0700\n"
           "UMask=0077\n"
           "# Enforced where the manager may attach BPF programs to control groups; a user's own\n"
           "# manager may not, and the address families below keep IP out anyway.\n"
           "DevicePolicy=closed\n"
           "DeviceAllow=char-video4linux rw\n"
           "IPAddressDeny=any\n"
           "# The session bus, PipeWire and the journal are local sockets; udev's hot-plug events\n"
           "# come over netlink, from the host's network namespace, so the network stays shared.\n"
           "RestrictAddressFamilies=AF_UNIX AF_NETLINK\n"
           "NoNewPrivileges=yes\n"
           "KeyringMode=private\n"
           "RestrictNamespaces=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "# The capture queue asks for real-time scheduling, and lowers its nice value without "
           "it.\n"
           "RestrictRealtime=no\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallFilter=~@privileged\n"
           "SystemCallErrorNumber=EPERM\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

std::expected<void, std::string> UnitFile::writeTo(const std::filesystem::path& path) const {
    std::error_code error;
    // An existing folder makes this return false without an error, so the error code is what tells
    // failure.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return std::unexpected(error.message());
    }
    std::filesystem::path temporary = path;
    // Appends to the file name instead of adding a path component: cam.service becomes
    // cam.service.4242.partial in the same folder. There the rename stays within one file system,
    // and the ending is not one that systemd loads as a unit. Calls for the same path within one
    // process share this name and must not overlap.
    temporary += ".";
    temporary += std::to_string(::getpid());
    temporary += ".partial";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text();
        // Pushes the buffered text out while the stream can still report a failure, such as a full
        // disk; the destructor would drop it. The test below also catches a file that did not
        // open.
        file.flush();
        if (!file) {
            std::filesystem::remove(temporary, error);
            return std::unexpected(std::string("the file cannot be written"));
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // A second error code, so that cleaning up does not overwrite the reason the rename
        // failed.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(error.message());
    }
    return {};
}

}  // namespace sysext
