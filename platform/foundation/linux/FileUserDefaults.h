#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

    using Values = std::map<std::string, DefaultsValue>;

    explicit FileUserDefaults(std::filesystem::path file);

    // The values that a store file's contents hold: none when they are not a JSON object, and
    // values of a shape this store never writes are left out.
    static Values parse(std::string_view contents);
    // The contents a store file is given for values; parse reads them back as they were, but for
    // texts and keys that are not valid UTF-8 and reals that are not finite (which canHold keeps
    // out of every store).
    static std::string serialise(const Values& values);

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
    Values values_;                   // mutex_
    bool lastWriteSucceeded_ = true;  // mutex_
};

}  // namespace foundation
