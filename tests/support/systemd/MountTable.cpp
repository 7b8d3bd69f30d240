/*
 * Reads the mountinfo text of a process into a list of mounts and works out from it which mount
 * serves a path. The order of the lines is kept in mounts_, because both queries depend on it: a
 * later entry at or above a place hides what earlier entries put there. of() fetches the text and
 * hands it to parse(), while covering() and visible() share isUnder() as their test of place.
 */
#include "tests/support/systemd/MountTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// The kernel writes space, tab, newline and backslash in paths as three octal digits.
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // In a\040b the backslash is at i = 1; 040 read as octal is 32, a space, and i ends on the
        // last digit for the loop to step past.
        if (field[i] == '\\' && i + 3 < field.size()) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

bool hasOption(const std::string& options, const std::string& option) {
    std::istringstream words(options);
    std::string word;
    while (std::getline(words, word, ',')) {
        if (word == option) {
            return true;
        }
    }
    return false;
}

bool isUnder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto inside = path.begin();
    for (const auto& part : folder) {
        // A folder written with a trailing slash ends in an empty part, which would match nothing
        // in path.
        if (part.empty()) {
            continue;
        }
        // Whole parts are compared, so /home2 is not under /home.
        if (inside == path.end() || *inside != part) {
            return false;
        }
        ++inside;
    }
    return true;
}

}  // namespace

MountTable MountTable::parse(std::string_view mountinfo) {
    MountTable table;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    // id parent major:minor root point options [optional fields...] - type source super-options
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field;
        if (!(fields >> id >> parent >> device >> root >> point >> options)) {
            continue;
        }
        // The number of optional fields varies, so the lone dash is what marks where the type
        // begins.
        while (fields >> field && field != "-") {
        }
        std::string type, source, superOptions;
        fields >> type >> source >> superOptions;
        table.mounts_.push_back({device, unescaped(root), unescaped(point), type,
                                 hasOption(options, "ro") || hasOption(superOptions, "ro")});
    }
    return table;
}

std::optional<MountTable> MountTable::of(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
        return std::nullopt;
    }
    return parse(text.str());
}

std::optional<MountTable::Mount> MountTable::covering(const std::filesystem::path& path) const {
    std::optional<Mount> found;
    const auto normal = path.lexically_normal();
    for (const Mount& mount : mounts_) {
        if (isUnder(normal, mount.point)) {
            found = mount;
        }
    }
    return found;
}

std::vector<MountTable::Mount> MountTable::visible() const {
    std::vector<Mount> shown;
    for (std::size_t index = 0; index < mounts_.size(); ++index) {
        const auto& point = mounts_[index].point;
        // Listed as /a/b and then /a, the first is hidden; listed as /a and then /a/b, both stay.
        const bool hidden =
            std::any_of(mounts_.begin() + static_cast<std::ptrdiff_t>(index) + 1, mounts_.end(),
                        [&](const Mount& later) { return isUnder(point, later.point); });
        if (!hidden) {
            shown.push_back(mounts_[index]);
        }
    }
    return shown;
}
