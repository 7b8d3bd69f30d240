#pragma once

#include <filesystem>
#include <optional>

// The private desktop session (D-Bus bus, PipeWire, WirePlumber) that tests/support's
// private-session.sh runs, made this process's session: its variables are set here, so every
// client this process makes or starts reaches that session and nothing of the user's own.
class PrivateSession {
  public:
    // The session CTest's fixture started, named by HOLVANE_SESSION_DIR; none when it is unset.
    static std::optional<PrivateSession> adopt();
    // Starts a session of this process's own in folder, stopped again by the destructor; none
    // when it could not start (no PipeWire on this machine, say).
    static std::optional<PrivateSession> start(const std::filesystem::path& folder);

    ~PrivateSession();
    PrivateSession(PrivateSession&& other) noexcept;
    PrivateSession& operator=(PrivateSession&& other) noexcept;
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Stops PipeWire and WirePlumber and starts them again, the bus staying up.
    bool restartPipeWire() const;

  private:
    PrivateSession(std::filesystem::path folder, bool owned);
    void use() const;

    std::filesystem::path folder_;
    bool owned_;
};
