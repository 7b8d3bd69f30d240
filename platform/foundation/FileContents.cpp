/*
 * Reads whole files under a size limit, and replaces files by way of a temporary that is renamed
 * into place. Writer and cleanup share two conventions: the temporary's name, which is the
 * target's name, a dot and six generated characters, and an flock on it. The writer keeps that
 * lock until the rename is done, and the cleanup deletes only a file it can lock at once.
 */
#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <system_error>

namespace foundation {

namespace {

// mkstemp's pattern: the last six characters become letters and digits.
constexpr std::string_view temporaryPattern = "XXXXXX";

std::filesystem::path folderOf(const std::filesystem::path& path) {
    // A bare name such as "a.txt" has an empty parent path, which could be neither created nor
    // opened as a folder.
    return path.parent_path().empty() ? std::filesystem::path{"."} : path.parent_path();
}

bool isTemporaryName(std::string_view name, std::string_view prefix) {
    // The length must match exactly: with prefix "a.txt.", "a.txt.Ab3x9Z" passes and "a.txt.bak"
    // does not.
    if (name.size() != prefix.size() + temporaryPattern.size() || !name.starts_with(prefix)) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take only part of the text: if 4 of 10 bytes go out, the next pass sends the
        // other 6.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes a completed rename survive a power cut as well.
void syncFolder(const std::filesystem::path& folder) {
    // Failure here is not reported, because the rename has already put the new contents in place.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::expected<std::string, FileReadFailure> readFileContents(const std::filesystem::path& path,
                                                             std::size_t maximumSize) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // This is also false when the lookup itself fails, so error tells the cases apart: a
    // permission error gives unreadable, an absent file missing.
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
        // The size seen above does not bind: the file may grow, and some report none at all.
        char buffer[16384];
        // The last, partial block makes read fail but still delivers bytes, which gcount reveals.
        // A file of 20000 bytes comes as 16384, then 3616 with a failed read, then a count of 0
        // that ends the loop.
        while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
            const auto count = static_cast<std::size_t>(file.gcount());
            // Comparing with the room left avoids a sum that could overflow; contents never
            // exceeds maximumSize, so the subtraction cannot wrap.
            if (count > maximumSize - contents.size()) {
                return std::unexpected(FileReadFailure::tooLarge);
            }
            contents.append(buffer, count);
        }
        // Reaching the end sets only the eof and fail bits; bad means a real read error.
        if (file.bad()) {
            return std::unexpected(FileReadFailure::unreadable);
        }
    } catch (const std::exception&) {
        // The standard library reports some read errors by throwing; they stay here.
        return std::unexpected(FileReadFailure::unreadable);
    }
    return contents;
}

bool replaceFileContents(const std::filesystem::path& path, std::string_view contents) {
    const auto folder = folderOf(path);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return false;
    }
    // Placed in the target's own folder, since rename cannot cross file systems.
    std::string temporary = (folder / path.filename()).string();
    temporary.append(".").append(temporaryPattern);
    // mkostemp writes the generated characters into temporary itself, which then holds the name to
    // rename or unlink.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Held until the temporary has its final name, so that removeAbandonedReplacements in another
    // process leaves it alone; the lock goes with the process if it is killed.
    ::flock(fd, LOCK_EX);
    // The order matters: renaming before the data is synced could leave the final name on
    // incomplete contents after a power cut.
    const bool replaced = writeAll(fd, contents) && ::fsync(fd) == 0 &&
                          ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!replaced) {
        ::unlink(temporary.c_str());
    }
    ::close(fd);
    if (replaced) {
        syncFolder(folder);
    }
    return replaced;
}

void removeAbandonedReplacements(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".";
    std::error_code error;
    for (std::filesystem::directory_iterator entry{folderOf(path), error}, end;
         !error && entry != end; entry.increment(error)) {
        if (!isTemporaryName(entry->path().filename().native(), prefix)) {
            continue;
        }
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a pipe
        // that has no writer.
        const int fd =
            ::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat status {};
        // LOCK_NB makes a lock held by a working writer fail at once, and its file stays.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(entry->path().c_str());
        }
        ::close(fd);
    }
}

}  // namespace foundation
