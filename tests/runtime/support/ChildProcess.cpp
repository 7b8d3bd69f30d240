/*
 * Forks and execs a program, reads its piped standard output line by line and polls for its exit.
 * start prepares all the strings, forks, and hands the child's pid and the pipe's read end to a
 * new object. wait alone reaps the child and stores status_; signal and the destructor go by that
 * stored value, so a pid that was already reaped, and may belong to another process by then, gets
 * no signal. readLine moves bytes from the pipe into pending_ and cuts lines off its front;
 * readAll repeats that until no line comes.
 */
#include "tests/runtime/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

extern char** environ;

namespace {

// An inherited entry gives way to an addition of the same name, so the child never finds two
// values for it: with the addition A=2, an inherited A=1 is skipped and A=2 appended.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& additions) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!additions.contains(text.substr(0, text.find('=')))) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : additions) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The result points into texts, which must therefore outlive it and stay unchanged until the exec.
// The null at the end is how exec finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// A program killed by SIGKILL (9) gives 137, the shell's convention.
int statusOf(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    return 128 + WTERMSIG(raw);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments,
                                                  const Options& options) {
    int pipe[2] = {-1, -1};
    // Close-on-exec keeps both ends out of the started program; the copy dup2 puts on its standard
    // output does not inherit the flag and stays open.
    if (options.captureOutput && ::pipe2(pipe, O_CLOEXEC) != 0) {
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, in a process with other
    // threads, only async-signal-safe calls are allowed.
    auto argumentTexts = arguments;
    auto environment = environmentWith(options.environment);
    auto argv = pointers(argumentTexts);
    auto envp = pointers(environment);
    const std::string errorFile = options.errorFile ? options.errorFile->string() : "";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test that crashes takes its programs with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between the fork and the prctl, and then no death signal would
        // ever come. A changed parent pid shows that.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        if (pipe[1] >= 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
        }
        if (!errorFile.empty()) {
            // Appending keeps what an earlier run wrote to the same file.
            const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(error, STDERR_FILENO);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must drop its write end, or reading would never reach the end of the output after
    // the child has exited.
    if (pipe[1] >= 0) {
        ::close(pipe[1]);
    }
    if (pid < 0) {
        if (pipe[0] >= 0) {
            ::close(pipe[0]);
        }
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipe[0]));
}

ChildProcess::~ChildProcess() {
    // A child that already exited but was not waited for still has no status_: the signal then
    // does nothing and the first wait reaps it at once.
    if (!status_) {
        signal(SIGTERM);
        if (!wait(std::chrono::seconds(5))) {
            signal(SIGKILL);
            wait(std::chrono::seconds(5));
        }
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

void ChildProcess::signal(int number) const {
    if (!status_) {
        ::kill(pid_, number);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        // WNOHANG returns 0 while the child runs. The check comes before the deadline test, so
        // even a zero timeout looks once, which running relies on.
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = statusOf(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

bool ChildProcess::running() {
    return !wait(std::chrono::milliseconds(0));
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    // One deadline for the whole line, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered lines are served before the pipe is touched: after one read of "a\nb\nc", two
        // calls return a and b without reading, and c waits in pending_ for its newline.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<size_t>(got));
    }
}

// The timeout starts anew for each line. Text after the last newline, which readLine never
// returns, is added as it stands.
std::string ChildProcess::readAll(std::chrono::milliseconds timeout) {
    std::string text;
    while (auto line = readLine(timeout)) {
        text += *line + "\n";
    }
    text += std::exchange(pending_, {});
    return text;
}
