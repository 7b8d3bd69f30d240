#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace foundation {

// The standard defaults store on Linux: one JSON object in a file, read once when the store is
// made and rewritten whole on every change. The file is replaced atomically (a flushed and synced
// temporary file in the same folder, renamed over it), so a crash mid-write leaves either the old
// or the new contents, never a mix; temporary files that a killed process left behind are removed
// when the store is loaded. A store that cannot be read (missing, unreadable, larger than
// maximumFileSize, not JSON, a folder in its place) starts empty; one that cannot be written
// keeps its values in memory. Thread-safe.
class FileUserDefaults final : public UserDefaults {
  public:
    // The settings are a few hundred bytes; a larger file is not one this store wrote.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    explicit FileUserDefaults(std::filesystem::path file);

    // <config>/<application>/defaults.json, where <config> is $XDG_CONFIG_HOME when it is an
    // absolute path, else ~/.config; absent when neither can be found.
    static std::optional<std::filesystem::path> standardPath(const std::string& application);

    std::optional<DefaultsValue> objectForKey(const std::string& key) const override;
    bool setObject(const std::string& key, DefaultsValue value) override;
    void removeObject(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }
    // Whether the last change reached the file.
    bool lastWriteSucceeded() const;

  private:
    void load();
    bool persistLocked() const;

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue> values_;  // mutex_
    bool lastWriteSucceeded_ = true;               // mutex_
};

}  // namespace foundation
