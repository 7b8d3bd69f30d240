#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace foundation {

// Why a file's contents could not be read.
enum class FileReadFailure { missing, unreadable, tooLarge };

// The whole contents of a regular file, read as bytes. A folder or anything else that is not a
// regular file is unreadable; a file over maximumSize is refused, also one that only shows its
// size while it is read.
std::expected<std::string, FileReadFailure> readFileContents(
    const std::filesystem::path& path,
    std::size_t maximumSize = std::numeric_limits<std::size_t>::max());

// Replaces the file's contents as a whole, creating its folder when missing: the contents go to a
// temporary file beside it, which is synced and renamed over it, and the folder is synced, so that
// a crash or a power cut leaves the old or the new contents, never a mix or an empty file. False
// when the new contents did not take the file's place; the old file is then left as it was.
bool replaceFileContents(const std::filesystem::path& path, std::string_view contents);

// Removes the temporary files that replaceFileContents left beside path when the process was
// killed midway. Files of other names, and a temporary whose writer is still at work, stay.
void removeAbandonedReplacements(const std::filesystem::path& path);

}  // namespace foundation
