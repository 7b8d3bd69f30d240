#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/runtime/support/ChildProcess.h"

// The real holvane-camera-extension on the simulated BRIO, with a configuration folder of the
// test's own (so its stored mode is the test's) and its log in a file beside it. Several runs may
// share one folder, as a restarted extension shares its predecessor's.
class ExtensionProcess {
  public:
    // Starts the extension; null when the program could not be started.
    static std::unique_ptr<ExtensionProcess> start(const std::filesystem::path& folder);

    // Waits until the camera is on the bus and its node is in PipeWire.
    bool waitUntilPublished(std::chrono::milliseconds timeout) const;

    // SIGTERM and the exit status, or none if it did not end in time.
    std::optional<int> stop();
    // SIGKILL: no chance to clean up.
    void kill();
    bool running() { return process_->running(); }
    pid_t pid() const { return process_->pid(); }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path defaultsFile() const;
    std::string log() const;

  private:
    ExtensionProcess(std::filesystem::path folder, std::unique_ptr<ChildProcess> process)
        : folder_(std::move(folder)), process_(std::move(process)) {}

    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> process_;
};

// The contents of a file, empty when it does not exist.
std::string fileText(const std::filesystem::path& path);
