/*
 * Builds a log line as one string and writes it to a descriptor. stampFor inspects the environment
 * and the descriptor to choose a Stamp, which the constructor keeps for the writer's whole life.
 * write takes the current time, lets format make the complete bytes, newline included, and sends
 * them. The members are const, so concurrent calls share no changing state.
 */
#include "platform/foundation/linux/LogWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace foundation {

LogWriter::Stamp LogWriter::stampFor(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return Stamp::localTime;
    }
    // "<device>:<inode>", both in decimal.
    const std::string_view text = stream;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return Stamp::localTime;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const auto deviceEnd = text.data() + colon;
    const auto inodeEnd = text.data() + text.size();
    // from_chars stops at the first character that is no digit, so the end pointers must match
    // too: "8:12x" stops at the x and falls back to localTime.
    if (std::from_chars(text.data(), deviceEnd, device).ptr != deviceEnd ||
        std::from_chars(deviceEnd + 1, inodeEnd, inode).ptr != inodeEnd) {
        return Stamp::localTime;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_dev != device || status.st_ino != inode) {
        return Stamp::localTime;
    }
    return Stamp::none;
}

LogWriter::LogWriter(std::string program, Stamp stamp, int fd)
    : program_(std::move(program)), stamp_(stamp), fd_(fd) {}

std::string LogWriter::format(std::string_view line,
                              std::chrono::system_clock::time_point at) const {
    std::string text;
    if (stamp_ == Stamp::localTime) {
        const auto seconds = std::chrono::system_clock::to_time_t(at);
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() %
            1000;
        std::tm local{};
        // Fills a struct of this call's own, where localtime would share one between threads.
        localtime_r(&seconds, &local);
        char stamp[40];
        const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        // Continues where strftime stopped: 19 characters for a four-digit year, then five such as
        // ".007 ", well within the 40.
        std::snprintf(stamp + length, sizeof stamp - length, ".%03d ",
                      static_cast<int>(milliseconds < 0 ? milliseconds + 1000 : milliseconds));
        text = stamp;
        text += program_;
        text += ": ";
    }
    text += line;
    text += '\n';
    return text;
}

void LogWriter::write(std::string_view line) const {
    const auto text = format(line, std::chrono::system_clock::now());
    size_t written = 0;
    // A short write goes on from the first unsent byte, and an interrupted one is tried again with
    // nothing lost.
    while (written < text.size()) {
        const auto result = ::write(fd_, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, or the loop would spin without progress.
        if (result <= 0) {
            // A log that cannot be written has nowhere to say so.
            return;
        }
        written += static_cast<size_t>(result);
    }
}

}  // namespace foundation
