#include "platform/foundation/FileContents.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace foundation {

std::expected<std::string, FileReadFailure> readFileContents(const std::filesystem::path& path,
                                                             std::size_t maximumSize) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        return std::unexpected(error && error != std::errc::no_such_file_or_directory
                                   ? FileReadFailure::unreadable
                                   : FileReadFailure::missing);
    }
    if (!std::filesystem::is_regular_file(status)) {
        return std::unexpected(FileReadFailure::unreadable);
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return std::unexpected(FileReadFailure::unreadable);
    }
    if (size > maximumSize) {
        return std::unexpected(FileReadFailure::tooLarge);
    }
    std::string contents;
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return std::unexpected(FileReadFailure::unreadable);
        }
        contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) {
            return std::unexpected(FileReadFailure::unreadable);
        }
    } catch (const std::exception&) {
        // The standard library reports some read errors by throwing; they stay here.
        return std::unexpected(FileReadFailure::unreadable);
    }
    return contents;
}

}  // namespace foundation
