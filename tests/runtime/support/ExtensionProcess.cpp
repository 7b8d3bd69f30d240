/*
 * Runs the extension against a test's folder and watches for its camera from outside. start points
 * the configuration and standard error into that folder, and defaultsFile and log build the same
 * paths to read them back, also after the process has ended. waitUntilPublished asks the session
 * bus first and PipeWire second.
 */
#include "tests/runtime/support/ExtensionProcess.h"

#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/runtime/support/CameraBusClient.h"
#include "tests/runtime/support/PipeWireNodes.h"

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::unique_ptr<ExtensionProcess> ExtensionProcess::start(const std::filesystem::path& folder) {
    // This also makes the folder itself, which must exist before the child opens its log there.
    std::filesystem::create_directories(folder / "config");
    ChildProcess::Options options;
    options.environment["XDG_CONFIG_HOME"] = (folder / "config").string();
    options.errorFile = folder / "extension.log";
    auto process = ChildProcess::start({HOLVANE_EXTENSION_PROGRAM, "--simulate"}, options);
    if (!process) {
        return nullptr;
    }
    return std::unique_ptr<ExtensionProcess>(new ExtensionProcess(folder, std::move(process)));
}

bool ExtensionProcess::waitUntilPublished(std::chrono::milliseconds timeout) const {
    // Both waits share this deadline: if the device takes 4 s of a 10 s timeout, the node has 6 s
    // left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    CameraBusClient bus;
    if (!bus.waitForDevice(timeout)) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Exactly one node must be there, so a second one of the same name keeps the wait going.
    return PipeWireNode::waitFor(
               "holvane-camera", [](const auto& nodes) { return nodes.size() == 1; },
               std::max(left, std::chrono::milliseconds(0)))
        .has_value();
}

std::optional<int> ExtensionProcess::stop() {
    process_->signal(SIGTERM);
    return process_->wait(std::chrono::seconds(10));
}

// The wait reaps the process, so running is false afterwards.
void ExtensionProcess::kill() {
    process_->signal(SIGKILL);
    process_->wait(std::chrono::seconds(10));
}

std::filesystem::path ExtensionProcess::defaultsFile() const {
    return folder_ / "config" / "local.holvane.mac.camera.extension" / "defaults.json";
}

std::string ExtensionProcess::log() const {
    return fileText(folder_ / "extension.log");
}
