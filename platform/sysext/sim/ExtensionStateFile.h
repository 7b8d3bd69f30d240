#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sysext/sim/SimulatedManager.h"

namespace sysext {

// The small JSON file in which the stand-in system-extension service keeps what is installed
// and allowed, so that enabling, updating and disabling hold across launches.
class ExtensionStateFile {
  public:
    enum class Failure { missing, unreadable, corrupt, unwritable };

    // A few hundred bytes in use; a larger file is unreadable rather than read into memory.
    static constexpr std::size_t maximumSize = 1024 * 1024;

    explicit ExtensionStateFile(std::filesystem::path path);

    // Under $XDG_STATE_HOME, or ~/.local/state when that is not set to an absolute path; none
    // when neither can be found.
    static std::optional<std::filesystem::path> defaultPath();

    const std::filesystem::path& path() const { return path_; }
    // Also removes the temporary files of a save that a killed process left behind.
    std::expected<SimulatedManager::State, Failure> load() const;
    // Replaces the file as a whole and durably, so that a crash or a power cut leaves the old or
    // the new state, never half or nothing.
    std::expected<void, Failure> save(const SimulatedManager::State& state) const;

    // The state that a file's contents hold, or corrupt.
    static std::expected<SimulatedManager::State, Failure> parse(std::string_view contents);
    // The contents a file is given for state; parse reads them back as they were, but for texts
    // that are not valid UTF-8.
    static std::string serialise(const SimulatedManager::State& state);

  private:
    std::filesystem::path path_;
};

}  // namespace sysext
