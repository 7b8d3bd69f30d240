#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace foundation {

// Why a file's contents could not be read.
enum class FileReadFailure { missing, unreadable, tooLarge };

// The whole contents of a regular file, read as bytes. A folder or anything else that is not a
// regular file is unreadable; a file over maximumSize is refused before it is read.
std::expected<std::string, FileReadFailure> readFileContents(
    const std::filesystem::path& path,
    std::size_t maximumSize = std::numeric_limits<std::size_t>::max());

}  // namespace foundation
