/*
 * Keeps settings in a map in memory and mirrors them to one JSON file. The constructor loads the
 * file; after that lookups are answered from the map, and a change rewrites the whole file through
 * persistLocked. The map, the load problem, the write report and the result of the last write are
 * shared state, taken under mutex_. A failed write does not undo the change in memory, so the next
 * write that succeeds carries it too.
 */
#include "platform/foundation/linux/FileUserDefaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/foundation/FileContents.h"

namespace foundation {

namespace {

// Byte strings are the one kind JSON has no form for; they are written as {"data": [bytes]}.
constexpr const char* dataKey = "data";

// Numbers, Booleans and texts map straight to JSON. A byte vector would become a bare array, so it
// is wrapped in an object that decode can recognise.
nlohmann::json encode(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                return nlohmann::json{{dataKey, v}};
            } else {
                return v;
            }
        },
        value);
}

// Values of a shape this store never writes are left out rather than guessed at.
std::optional<DefaultsValue> decode(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::string:
            return json.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return json.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return json.get<int64_t>();
        // The parser hands over integers without a minus sign as unsigned, so a stored 5 comes
        // back this way and is turned into the signed kind again. Above INT64_MAX there is no
        // signed value to give.
        case nlohmann::json::value_t::number_unsigned:
            if (json.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
                return std::nullopt;
            }
            return static_cast<int64_t>(json.get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return json.get<double>();
        case nlohmann::json::value_t::object: {
            // The key must be known to exist before it is indexed, because json is const here and
            // cannot gain a member.
            if (json.size() != 1 || !json.contains(dataKey) || !json[dataKey].is_array()) {
                return std::nullopt;
            }
            std::vector<uint8_t> bytes;
            for (const auto& byte : json[dataKey]) {
                // One element such as -1 or 256 rejects the whole value, not just that byte.
                if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 0xff) {
                    return std::nullopt;
                }
                bytes.push_back(static_cast<uint8_t>(byte.get<uint64_t>()));
            }
            return bytes;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    dispatch::MutexLock lock(mutex_);
    load();
}

// An unset, empty or relative XDG_CONFIG_HOME falls back to HOME. With HOME as "/home/u" and the
// application "app", the result is "/home/u/.config/app/defaults.json"; without an absolute HOME
// there is no path.
std::optional<std::filesystem::path> FileUserDefaults::standardPath(
    const std::string& application) {
    std::filesystem::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && std::filesystem::path{xdg}.is_absolute()) {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || !std::filesystem::path{home}.is_absolute()) {
            return std::nullopt;
        }
        config = std::filesystem::path{home} / ".config";
    }
    return config / application / "defaults.json";
}

// Gives back what could be read together with a description of what could not. Entries that decode
// are kept even if others are left out, while text that does not parse yields no values at all.
// Problems are worded to follow a file name, which load puts in front.
FileUserDefaults::Reading FileUserDefaults::read(std::string_view contents) {
    Reading reading;
    try {
        const auto json = nlohmann::json::parse(contents.begin(), contents.end());
        if (!json.is_object()) {
            reading.problem = "holds no JSON object but " + std::string(json.type_name());
            return reading;
        }
        std::string keys;
        size_t count = 0;
        for (const auto& [key, value] : json.items()) {
            if (auto decoded = decode(value)) {
                reading.values.insert_or_assign(key, std::move(*decoded));
                continue;
            }
            // A handful of names is enough to find them; the count says how many there are.
            if (++count <= 3) {
                keys += (keys.empty() ? "" : ", ") + key;
            }
        }
        // Five undecodable keys read as "a, b, c and 2 more".
        if (count > 3) {
            keys += " and " + std::to_string(count - 3) + " more";
        }
        if (count > 0) {
            reading.problem = "holds values of a kind this store never writes under " + keys;
        }
    } catch (const nlohmann::json::exception& error) {
        // The library's message names the place ("syntax error while parsing value - invalid
        // literal; last read: 'x'"); only its first line is kept, and it is bounded.
        std::string what = error.what();
        // Without a line break find gives npos, and the minimum falls to 200.
        what = what.substr(0, std::min(what.find('\n'), size_t{200}));
        // Leaves printable ASCII only, as the message may quote raw bytes of the file.
        for (auto& c : what) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                c = '?';
            }
        }
        reading.problem = "is not JSON (" + what + ")";
    }
    return reading;
}

std::string FileUserDefaults::serialise(const Values& values) {
    // Starts as an object so that an empty store is written as {} and not as null, which read
    // would report as a problem.
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : values) {
        json[key] = encode(value);
    }
    // Invalid UTF-8 in a key or text is replaced rather than failing the whole store.
    std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

void FileUserDefaults::load() {
    removeAbandonedReplacements(file_);
    const std::string name = file_.string();
    auto text = readFileContents(file_, maximumFileSize);
    if (text) {
        // A problem does not stop the load: the entries that were understood are used.
        auto reading = read(*text);
        values_ = std::move(reading.values);
        if (reading.problem) {
            loadProblem_ = name + " " + *reading.problem;
        }
        return;
    }
    switch (text.error()) {
        // No file yet is the ordinary first start, so the store is empty and no problem is noted.
        case FileReadFailure::missing:
            return;
        case FileReadFailure::tooLarge:
            loadProblem_ = name + " is larger than " + std::to_string(maximumFileSize) +
                           " bytes, which no store of these settings is";
            return;
        case FileReadFailure::unreadable:
            break;
    }
    std::error_code error;
    // The overload with an error code does not throw if the path cannot be examined.
    if (std::filesystem::is_directory(file_, error)) {
        loadProblem_ = name + " is a folder, not a file";
    } else {
        loadProblem_ = name + " cannot be read";
    }
}

// The caller must hold mutex_, since this reads the whole map and the report. The key serves only
// to name the change in the message.
bool FileUserDefaults::persistLocked(const std::string& key) const {
    // Cleared so that an error left by some earlier call is not reported as the cause.
    errno = 0;
    if (replaceFileContents(file_, serialise(values_))) {
        return true;
    }
    // Saved at once, because the calls below may change errno.
    const int cause = errno;
    if (writeReport_) {
        std::error_code error;
        std::string why = std::filesystem::is_directory(file_, error) ? "it is a folder"
                          : cause != 0                                ? std::strerror(cause)
                                                                      : "it cannot be written";
        // Runs while the caller still holds mutex_.
        writeReport_(key + " could not be stored in " + file_.string() + " (" + why +
                     "); the new value holds until the program ends");
    }
    return false;
}

std::optional<DefaultsValue> FileUserDefaults::objectForKey(const std::string& key) const {
    dispatch::MutexLock lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    // A copy, so the caller's value is unaffected by changes made once the lock is released.
    return found->second;
}

// The result says whether the value was accepted, not whether it reached the file;
// lastWriteSucceeded tells that. A refused value leaves the map and the file untouched.
bool FileUserDefaults::setObject(const std::string& key, DefaultsValue value) {
    if (!canHold(value)) {
        return false;
    }
    dispatch::MutexLock lock(mutex_);
    values_.insert_or_assign(key, std::move(value));
    lastWriteSucceeded_ = persistLocked(key);
    return true;
}

void FileUserDefaults::removeObject(const std::string& key) {
    dispatch::MutexLock lock(mutex_);
    // An absent key changes nothing, so the file is not rewritten and the last write's result
    // stands.
    if (values_.erase(key) == 0) {
        return;
    }
    lastWriteSucceeded_ = persistLocked(key);
}

std::optional<std::string> FileUserDefaults::loadProblem() const {
    dispatch::MutexLock lock(mutex_);
    return loadProblem_;
}

// Replaces the earlier report; an empty function turns reporting off.
void FileUserDefaults::setWriteReport(std::function<void(const std::string&)> report) {
    dispatch::MutexLock lock(mutex_);
    writeReport_ = std::move(report);
}

// Speaks of the latest write only, so a success after a failure gives true.
bool FileUserDefaults::lastWriteSucceeded() const {
    dispatch::MutexLock lock(mutex_);
    return lastWriteSucceeded_;
}

}  // namespace foundation
