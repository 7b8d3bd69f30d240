#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/UserDefaults.h"

namespace foundation {

// The standard defaults store on Linux: one JSON object in a file, read once when the store is
// made and rewritten whole on every change. The file is replaced atomically (a flushed and synced
// temporary file in the same folder, renamed over it), so a crash mid-write leaves either the old
// or the new contents, never a mix; temporary files that a killed process left behind are removed
// when the store is loaded. A store that cannot be read (missing, unreadable, larger than
// maximumFileSize, not JSON, a folder in its place) starts empty, and says why in loadProblem;
// one that cannot be written keeps its values in memory and says so through its write report.
// Thread-safe.
class FileUserDefaults final : public UserDefaults {
  public:
    // The settings are a few hundred bytes; a larger file is not one this store wrote.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    using Values = std::map<std::string, DefaultsValue>;

    explicit FileUserDefaults(std::filesystem::path file);

    // The values that a store file's contents hold: none when they are not a JSON object, and
    // values of a shape this store never writes are left out. The problem says what was left out
    // and why, in a few words ("is not JSON (…)", "holds values of a kind this store never writes
    // under x, y"); none when everything was taken.
    struct Reading {
        Values values;
        std::optional<std::string> problem;
    };
    static Reading read(std::string_view contents);
    // The contents a store file is given for values; read gives them back as they were, but for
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
    // Why the file's values were not all taken when the store was made, naming the file ("…
    // is a folder"); none when it was missing or read whole.
    std::optional<std::string> loadProblem() const;
    // Called with one line, naming the file and the key, for each change that did not reach the
    // file (the change holds in this process all the same).
    void setWriteReport(std::function<void(const std::string&)> report);

  private:
    // Both with mutex_ held; the constructor takes it for load() too, so that the analysis can
    // check what load() touches.
    void load() HOLVANE_REQUIRES(mutex_);
    bool persistLocked(const std::string& key) const HOLVANE_REQUIRES(mutex_);

    const std::filesystem::path file_;
    mutable dispatch::Mutex mutex_;
    Values values_ HOLVANE_GUARDED_BY(mutex_);
    bool lastWriteSucceeded_ HOLVANE_GUARDED_BY(mutex_) = true;
    std::optional<std::string> loadProblem_ HOLVANE_GUARDED_BY(mutex_);
    std::function<void(const std::string&)> writeReport_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace foundation
