/*
 * Reads a bundle folder's Info.plist into a plain value and decides which names may become path
 * parts. A missing piece leaves its optional empty instead of failing the read.
 */
#include "platform/sysext/linux/ExtensionCopy.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/bundle/InfoPlist.h"

namespace sysext {

namespace {

constexpr std::size_t longestName = 128;

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '+';
}

}  // namespace

ExtensionCopy ExtensionCopy::read(std::filesystem::path folder) {
    ExtensionCopy copy{std::move(folder), std::nullopt, std::nullopt};
    auto info = foundation::InfoPlist::read(copy.folder / "Contents" / "Info.plist");
    if (!info) {
        return copy;
    }
    copy.bundleVersion = info->stringForKey("CFBundleVersion");
    // Checked before it is joined to the path, so "../tool" gives no program, while the version
    // read above is still kept.
    if (auto executable = info->stringForKey("CFBundleExecutable");
        executable && isSafeName(*executable)) {
        copy.program = copy.folder / "Contents" / "MacOS" / *executable;
    }
    return copy;
}

// "tool-1.2" passes; ".tool", "-tool" and "a/b" do not.
bool ExtensionCopy::isSafeName(std::string_view name) {
    return !name.empty() && name.size() <= longestName && name.front() != '.' &&
           name.front() != '-' && std::ranges::all_of(name, isNameCharacter);
}

}  // namespace sysext
