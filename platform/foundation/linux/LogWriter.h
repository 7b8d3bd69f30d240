#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace foundation {

// Where a program's log lines go: one write of one whole line per call, so lines from several
// threads never mix. Run by hand, a line starts with the local time and the program's name.
// Under systemd, whose journal stamps each line with its own time and the unit's name, a line
// goes out plain.
class LogWriter {
  public:
    enum class Stamp { localTime, none };

    // Plain when JOURNAL_STREAM names the very file that the descriptor is (systemd sets it for
    // the standard error it connects to the journal; a child that inherits the variable but
    // writes elsewhere still gets the time).
    static Stamp stampFor(int fd);

    LogWriter(std::string program, Stamp stamp, int fd);

    void write(std::string_view line) const;
    // The bytes write() puts out for a line written at that time.
    std::string format(std::string_view line, std::chrono::system_clock::time_point at) const;

  private:
    const std::string program_;
    const Stamp stamp_;
    const int fd_;
};

}  // namespace foundation
