/*
 * Manages a folder with one subfolder per installed version. install copies a bundle under a
 * partial name and renames it into place, copies lists what has been renamed, and the two removals
 * delete old versions or the whole folder. Only the path is kept in memory, so each call looks at
 * the disk afresh.
 */
#include "platform/sysext/linux/ExtensionFolder.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace sysext {

namespace {

// Copies being made start with "."; they are no installed copy until renamed.
bool isPartial(const std::filesystem::path& entry) {
    return entry.filename().string().starts_with('.');
}

}  // namespace

ExtensionFolder::ExtensionFolder(std::filesystem::path path) : path_(std::move(path)) {}

bool ExtensionFolder::isFolder() const {
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a folder does not count; a missing
    // path gives another type and also answers false.
    return std::filesystem::symlink_status(path_, error).type() ==
           std::filesystem::file_type::directory;
}

std::vector<ExtensionCopy> ExtensionFolder::copies() const {
    std::vector<ExtensionCopy> copies;
    if (!isFolder()) {
        return copies;
    }
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(path_, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        if (!isPartial(it->path()) &&
            it->symlink_status(statusError).type() == std::filesystem::file_type::directory) {
            copies.push_back(ExtensionCopy::read(it->path()));
        }
    }
    std::ranges::sort(copies, {}, &ExtensionCopy::folder);
    return copies;
}

std::expected<ExtensionCopy, std::string> ExtensionFolder::install(
    const ExtensionCopy& packaged) const {
    std::error_code error;
    std::filesystem::create_directories(path_, error);
    if (error) {
        return std::unexpected(error.message());
    }
    // A link in place of the folder would carry the copy somewhere else.
    if (!isFolder()) {
        return std::unexpected(std::string("it is not a folder"));
    }
    const std::string version = packaged.bundleVersion.value_or("");
    const std::filesystem::path target = path_ / version;
    // Version "42" is built in ".42.partial" and becomes "42". Both lie in the same folder, so a
    // plain rename is enough, and the leading dot hides the unfinished copy from copies().
    const std::filesystem::path partial = path_ / ("." + version + ".partial");
    // Clears what an interrupted install left, which would otherwise mix with the new files.
    std::filesystem::remove_all(partial, error);
    std::filesystem::copy(
        packaged.folder, partial,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
        error);
    if (!error) {
        // The earlier copy goes only after the new one is complete, and it has to go because
        // rename cannot replace a folder that has contents.
        std::filesystem::remove_all(target, error);
    }
    if (!error) {
        std::filesystem::rename(partial, target, error);
    }
    if (error) {
        // A separate code, so that the cleanup does not overwrite the reason returned below.
        std::error_code ignored;
        std::filesystem::remove_all(partial, ignored);
        return std::unexpected(error.message());
    }
    return ExtensionCopy::read(target);
}

void ExtensionFolder::removeCopiesExcept(const std::filesystem::path& keep) const {
    for (const ExtensionCopy& copy : copies()) {
        // Compares paths as written, without resolving them, so keep must be spelled the way
        // copies() spells it.
        if (copy.folder != keep) {
            std::error_code ignored;
            std::filesystem::remove_all(copy.folder, ignored);
        }
    }
}

std::expected<void, std::string> ExtensionFolder::remove() const {
    std::error_code error;
    // A folder that is already missing counts as removed.
    std::filesystem::remove_all(path_, error);
    if (error) {
        return std::unexpected(error.message());
    }
    return {};
}

}  // namespace sysext
