#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Starts a program with its arguments as they are (no shell) and the process's environment,
// its output and errors appended to log; -1 when it cannot be started. The program is sent
// SIGTERM if the test's thread that started it ends first.
pid_t spawnLogged(const std::vector<std::string>& command, const std::filesystem::path& log);
// Runs a program that way to its end: its exit status, or -1.
int runLogged(const std::vector<std::string>& command, const std::filesystem::path& log);

// A program run to its end: its exit status (or -1), and what it wrote to its output and errors.
struct ToolResult {
    int status = -1;
    std::string output;
};
// Runs a program that way on a log of its own, emptied first, and reads the log back.
ToolResult runTool(const std::vector<std::string>& command, const std::filesystem::path& log);
