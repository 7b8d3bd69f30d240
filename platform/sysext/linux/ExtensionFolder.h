#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sysext/linux/ExtensionCopy.h"

namespace sysext {

// The folder in the user's data folder that holds the installed copies of one extension, one
// folder per bundle version. Nothing outside it is written or removed; links inside it are
// copied and removed as links, never followed.
class ExtensionFolder {
  public:
    explicit ExtensionFolder(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The installed copies, ordered by folder name; none when the folder is missing or is not
    // a folder.
    std::vector<ExtensionCopy> copies() const;
    // Copies a packaged bundle in as the folder of its version (which must be a safe name),
    // replacing an earlier copy of that version whole; the reason when it cannot.
    std::expected<ExtensionCopy, std::string> install(const ExtensionCopy& packaged) const;
    // Removes every installed copy except the one in keep.
    void removeCopiesExcept(const std::filesystem::path& keep) const;
    // Removes the folder and everything in it; the reason when it cannot.
    std::expected<void, std::string> remove() const;

  private:
    bool isFolder() const;

    std::filesystem::path path_;
};

}  // namespace sysext
