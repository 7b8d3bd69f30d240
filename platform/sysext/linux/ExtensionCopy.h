#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sysext {

// One copy of an extension's bundle folder (Contents/Info.plist, Contents/MacOS/<program>): the
// one packaged in the application, or one installed in the user's data folder. A copy whose
// Info.plist is missing or damaged is still a copy; it only has no version and no program.
struct ExtensionCopy {
    std::filesystem::path folder;
    std::optional<std::string> bundleVersion;
    // The program named by CFBundleExecutable, when that is a plain file name.
    std::optional<std::filesystem::path> program;

    static ExtensionCopy read(std::filesystem::path folder);

    // A name that can become a file or unit name as it is: letters, digits and ".+-", not
    // starting with "." or "-", at most 128 characters. Nothing in it can leave a folder.
    static bool isSafeName(std::string_view name);

    friend bool operator==(const ExtensionCopy&, const ExtensionCopy&) = default;
};

}  // namespace sysext
