#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/sysext/sim/SimulatedManager.h"

namespace sysext {

// The small JSON file in which the stand-in system-extension service keeps what is installed
// and allowed, so that enabling, updating and disabling hold across launches.
class ExtensionStateFile {
  public:
    enum class Failure { missing, unreadable, corrupt, unwritable };

    explicit ExtensionStateFile(std::filesystem::path path);

    // Under $XDG_STATE_HOME, or ~/.local/state when that is not set to an absolute path; none
    // when neither can be found.
    static std::optional<std::filesystem::path> defaultPath();

    const std::filesystem::path& path() const { return path_; }
    std::expected<SimulatedManager::State, Failure> load() const;
    // Replaces the file as a whole, so that a crash leaves the old or the new state, never half.
    std::expected<void, Failure> save(const SimulatedManager::State& state) const;

  private:
    std::filesystem::path path_;
};

}  // namespace sysext
