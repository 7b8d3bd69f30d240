#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A process's view of the file system as its /proc/PID/mountinfo lists it, to tell which of
// its paths it may write.
class MountTable {
  public:
    struct Mount {
        std::string device;  // major:minor
        std::string root;    // the folder of the file system mounted here
        std::filesystem::path point;
        std::string type;
        // Read-only through the mount's own flags or its file system's.
        bool readOnly = false;
    };

    static MountTable parse(std::string_view mountinfo);
    // None when the file cannot be read.
    static std::optional<MountTable> of(const std::string& pid);

    const std::vector<Mount>& mounts() const { return mounts_; }
    // The mounts a path can still resolve through: those no later mount hides.
    std::vector<Mount> visible() const;
    // The mount a path resolves through: the last one listed at the path or above it, as a later
    // mount hides what an earlier one put at or under its point.
    std::optional<Mount> covering(const std::filesystem::path& path) const;

  private:
    std::vector<Mount> mounts_;
};
