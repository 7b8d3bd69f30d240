#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A program this process started, ended and reaped by its destructor at the latest, so no test
// leaves one behind. Its standard output can be kept for the test to read, its standard error
// goes to a file (or is inherited).
class ChildProcess {
  public:
    struct Options {
        // Set in the child's environment on top of this process's own.
        std::map<std::string, std::string> environment;
        bool captureOutput = false;
        std::optional<std::filesystem::path> errorFile;
    };

    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments,
                                               const Options& options);
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments) {
        return start(arguments, Options{});
    }
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // The exit status, or 128 + the signal that ended it; none if it still ran at the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    // The next line of its standard output; none at its end or at the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // All of its standard output up to its end.
    std::string readAll(std::chrono::milliseconds timeout);

  private:
    ChildProcess(pid_t pid, int output) : pid_(pid), output_(output) {}

    pid_t pid_;
    int output_;
    std::string pending_;
    std::optional<int> status_;
};
