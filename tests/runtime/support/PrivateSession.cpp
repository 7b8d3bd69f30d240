/*
 * Has a shell script start, stop and restart the session kept in a folder, and points this
 * process's environment at that folder. The duty to stop a started session travels with the owned
 * flag: a move hands it on and clears it in the source, so only the last holder runs the stop
 * command.
 */
#include "tests/runtime/support/PrivateSession.h"

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/runtime/support/ChildProcess.h"

namespace {

bool runScript(const std::string& command, const std::filesystem::path& folder) {
    auto script =
        ChildProcess::start({"bash", HOLVANE_PRIVATE_SESSION_SCRIPT, command, folder.string()});
    return script && script->wait(std::chrono::seconds(60)) == 0;
}

}  // namespace

PrivateSession::PrivateSession(std::filesystem::path folder, bool owned)
    : folder_(std::move(folder)), owned_(owned) {}

PrivateSession::PrivateSession(PrivateSession&& other) noexcept
    : folder_(std::move(other.folder_)), owned_(std::exchange(other.owned_, false)) {}

PrivateSession& PrivateSession::operator=(PrivateSession&& other) noexcept {
    if (this != &other) {
        // The session held so far is stopped first, while folder_ still names it.
        if (owned_) {
            runScript("stop", folder_);
        }
        folder_ = std::move(other.folder_);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

PrivateSession::~PrivateSession() {
    if (owned_) {
        runScript("stop", folder_);
    }
}

std::optional<PrivateSession> PrivateSession::adopt() {
    const char* folder = ::getenv("HOLVANE_SESSION_DIR");
    // A variable that is set but empty counts as unset.
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    PrivateSession session(folder, false);
    session.use();
    return session;
}

std::optional<PrivateSession> PrivateSession::start(const std::filesystem::path& folder) {
    // The owner exists before the script runs, so a start that fails halfway is still stopped when
    // this object goes out of scope.
    PrivateSession session(folder, true);
    if (!runScript("start", folder)) {
        return std::nullopt;
    }
    session.use();
    return session;
}

// Replaces values already set; the destructor does not put them back.
void PrivateSession::use() const {
    const auto runtime = (folder_ / "runtime").string();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "bus").string()).c_str(), 1);
}

bool PrivateSession::restartPipeWire() const {
    return runScript("restart-pipewire", folder_);
}
