/*
 * Runs commands with output and errors appended to a log: spawnLogged returns at once, runLogged
 * waits for the exit code, and runTool also reads the log back.
 */
#include "tests/support/systemd/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

pid_t spawnLogged(const std::vector<std::string>& command, const std::filesystem::path& log) {
    // Built before the fork, as the child must not allocate memory. execve does not search PATH,
    // so the first word must be a path.
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // Only calls that are safe between fork and exec. A test that dies, killed by a timeout
    // say, takes its services with it instead of leaving them behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect sends no signal; the changed parent id reveals
    // it.
    if (::getppid() != parent) {
        ::_exit(127);
    }
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
}

int runLogged(const std::vector<std::string>& command, const std::filesystem::path& log) {
    const pid_t pid = spawnLogged(command, log);
    int status = 0;
    // A failed fork or wait, or an end by a signal, gives -1.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

ToolResult runTool(const std::vector<std::string>& command, const std::filesystem::path& log) {
    // The log is appended to, so older output would mix in.
    std::filesystem::remove(log);
    const int status = runLogged(command, log);
    std::ifstream file(log, std::ios::binary);
    std::stringstream output;
    output << file.rdbuf();
    return {status, output.str()};
}
