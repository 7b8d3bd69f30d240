// The defaults file as any program or person could leave it. Whatever it holds, the store made
// from it and written back gives a file that reads as the same values, key for key, and holds no
// key the first file did not; written back once more, that file comes out byte for byte the same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/linux/FileUserDefaults.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

// The keys of the text's top-level object, if it is one.
std::set<std::string> keysOf(const std::string& text) {
    std::set<std::string> keys;
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            keys.insert(key);
        }
    }
    return keys;
}

// Rewrites the store's file with what the store holds, through a key the file does not have.
void writeBack(foundation::FileUserDefaults& store, const std::set<std::string>& keys) {
    std::string probe = "probe";
    while (keys.contains(probe)) {
        probe += "+";
    }
    store.setObject(probe, int64_t{1});
    store.removeObject(probe);
    fuzzCheck(store.lastWriteSucceeded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = scratchFile("defaults.json", data, size);
    const auto keys = keysOf(std::string(reinterpret_cast<const char*>(data), size));

    foundation::FileUserDefaults first(file);
    writeBack(first, keys);
    const std::string written = fileText(file);
    foundation::FileUserDefaults second(file);
    for (const auto& key : keys) {
        fuzzCheck(second.objectForKey(key) == first.objectForKey(key));
    }
    for (const auto& key : keysOf(written)) {
        fuzzCheck(keys.contains(key) && second.objectForKey(key).has_value());
    }

    writeBack(second, keys);
    fuzzCheck(fileText(file) == written);
    return 0;
}
