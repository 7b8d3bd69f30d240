/*
 * Keeps the simulated service's state as a JSON document and checks its shape strictly when
 * reading it back. load reads the file within a size limit and hands the text to parse; save hands
 * the text from serialise to a helper that replaces the file. parse and serialise touch no file
 * and have to agree on the same keys and format number. A document that does not fit is refused as
 * a whole, so a caller gets either a complete state or one reason.
 */
#include "platform/sysext/sim/ExtensionStateFile.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/foundation/FileContents.h"

namespace sysext {

namespace {

using nlohmann::json;

// parse accepts this number alone, so raising it makes files written before the change corrupt
// unless parse learns to read both.
constexpr int formatVersion = 1;

// Gives a copy only when the five fields are present with exactly the right type: 1 in place of
// true, or a number as a version, yields none. Other keys are ignored.
std::optional<ExtensionProperties> copyFromJson(const json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    // The pointer leads into entry, so it is good only while entry lives; the values are copied
    // out at the end.
    auto text = [&](const char* key) -> const json* {
        auto it = entry.find(key);
        return it != entry.end() && it->is_string() ? &*it : nullptr;
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_boolean()) {
            return std::nullopt;
        }
        return it->get<bool>();
    };
    const json* identifier = text("bundleIdentifier");
    const json* version = text("bundleVersion");
    auto enabled = flag("enabled");
    auto uninstalling = flag("uninstalling");
    auto awaiting = flag("awaitingUserApproval");
    if (!identifier || !version || !enabled || !uninstalling || !awaiting) {
        return std::nullopt;
    }
    // These values are matched by position, so swapping two of the flags would still compile and
    // give the copy the wrong state.
    return ExtensionProperties{identifier->get<std::string>(), version->get<std::string>(),
                               *enabled, *uninstalling, *awaiting};
}

}  // namespace

ExtensionStateFile::ExtensionStateFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::filesystem::path> ExtensionStateFile::defaultPath() {
    std::filesystem::path base;
    // An empty or relative value fails the test and falls through to HOME, since a relative one
    // would depend on the working directory. With only HOME=/home/u set, the base is
    // /home/u/.local/state.
    if (const char* state = std::getenv("XDG_STATE_HOME");
        state && std::filesystem::path(state).is_absolute()) {
        base = state;
    } else if (const char* home = std::getenv("HOME");
               home && std::filesystem::path(home).is_absolute()) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return std::nullopt;
    }
    return base / "holvane" / "system-extensions.json";
}

std::expected<SimulatedManager::State, ExtensionStateFile::Failure> ExtensionStateFile::load()
    const {
    foundation::removeAbandonedReplacements(path_);
    auto text = foundation::readFileContents(path_, maximumSize);
    if (!text) {
        // Missing is kept apart from the other read failures, so a caller can tell that nothing
        // has been saved yet from a file it could not read.
        return std::unexpected(text.error() == foundation::FileReadFailure::missing
                                   ? Failure::missing
                                   : Failure::unreadable);
    }
    return parse(*text);
}

std::expected<SimulatedManager::State, ExtensionStateFile::Failure> ExtensionStateFile::parse(
    std::string_view contents) {
    // Without exceptions, a syntax error gives a discarded value, which is not an object;
    // malformed and empty contents thus end as corrupt just below.
    const json document =
        json::parse(contents.begin(), contents.end(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return std::unexpected(Failure::corrupt);
    }
    auto format = document.find("format");
    auto extensions = document.find("extensions");
    auto approved = document.find("approved");
    // Each test guards the next: the iterator is checked before it is used, and the type before
    // get, which throws on a wrong one. A format of 1.0 is not an integer and is refused.
    if (format == document.end() || !format->is_number_integer() ||
        format->get<int64_t>() != formatVersion || extensions == document.end() ||
        !extensions->is_array() || approved == document.end() || !approved->is_array()) {
        return std::unexpected(Failure::corrupt);
    }
    SimulatedManager::State state;
    for (const json& entry : *extensions) {
        auto copy = copyFromJson(entry);
        if (!copy) {
            return std::unexpected(Failure::corrupt);
        }
        state.installed.push_back(std::move(*copy));
    }
    for (const json& identifier : *approved) {
        if (!identifier.is_string()) {
            return std::unexpected(Failure::corrupt);
        }
        state.approved.push_back(identifier.get<std::string>());
    }
    return state;
}

std::string ExtensionStateFile::serialise(const SimulatedManager::State& state) {
    // Made an array explicitly: a default json value is null, and with nothing installed it would
    // be written as null, which parse refuses.
    json extensions = json::array();
    for (const ExtensionProperties& copy : state.installed) {
        // A brace list made up only of pairs that start with a string becomes a JSON object, so
        // each copy is written as an object with the keys copyFromJson looks up.
        extensions.push_back({{"bundleIdentifier", copy.bundleIdentifier},
                              {"bundleVersion", copy.bundleVersion},
                              {"enabled", copy.isEnabled},
                              {"uninstalling", copy.isUninstalling},
                              {"awaitingUserApproval", copy.isAwaitingUserApproval}});
    }
    const json document = {
        {"format", formatVersion}, {"extensions", extensions}, {"approved", state.approved}};
    // Texts that are not valid UTF-8 are replaced rather than thrown about.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

std::expected<void, ExtensionStateFile::Failure> ExtensionStateFile::save(
    const SimulatedManager::State& state) const {
    if (!foundation::replaceFileContents(path_, serialise(state))) {
        return std::unexpected(Failure::unwritable);
    }
    return {};
}

}  // namespace sysext
