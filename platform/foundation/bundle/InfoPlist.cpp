/*
 * Turns property-list bytes into an InfoDictionary that owns its values. read fetches the file and
 * hands its bytes to parse, which runs PropertyListCheck before the plist library sees them, then
 * copies the top-level entries out. The library's tree, iterator and strings are held by owners
 * that free them on every way out.
 */
#include "platform/foundation/bundle/InfoPlist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "platform/foundation/FileContents.h"
#include "platform/foundation/bundle/PropertyListCheck.h"

namespace foundation {

namespace {

// Freeing the root frees the whole tree, so only the root is ever given to this deleter.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(char* text) const { std::free(text); }
};
using MallocText = std::unique_ptr<char, MallocFree>;

// Copies the node's content, since the tree is gone once parse returns.
InfoDictionary::Value valueOf(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            // The text still belongs to the node, so it is copied and not freed here.
            const char* text = plist_get_string_ptr(node, &length);
            return std::string(text ? text : "", text ? length : 0);
        }
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return flag != 0;
        }
        case PLIST_UINT: {
            uint64_t number = 0;
            plist_get_uint_val(node, &number);
            // The reader hands signed integers over as their two's-complement bits.
            return static_cast<int64_t>(number);
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return number;
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            // The library allocated these bytes for the caller; they are freed after the vector
            // below has copied them.
            MallocText owned(bytes);
            const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
            return bytes ? std::vector<uint8_t>(begin, begin + length) : std::vector<uint8_t>{};
        }
        // Nested arrays, nested dictionaries and dates end here.
        default:
            return InfoDictionary::OtherKind{};
    }
}

}  // namespace

std::expected<InfoDictionary, InfoPlist::Failure> InfoPlist::read(
    const std::filesystem::path& path) {
    auto data = readFileContents(path, maximumSize);
    if (!data) {
        switch (data.error()) {
            case FileReadFailure::missing:
                return std::unexpected(Failure::missing);
            case FileReadFailure::unreadable:
                return std::unexpected(Failure::unreadable);
            // The same answer parse gives for data over the limit.
            case FileReadFailure::tooLarge:
                return std::unexpected(Failure::notAPropertyList);
        }
    }
    return parse(*data);
}

std::expected<InfoDictionary, InfoPlist::Failure> InfoPlist::parse(std::string_view data) {
    // Callers may come here without read, so the size is tested again; the limit also keeps the
    // cast to 32 bits below from cutting anything off.
    if (data.empty() || data.size() > maximumSize || !PropertyListCheck::isSafeToRead(data)) {
        return std::unexpected(Failure::notAPropertyList);
    }
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    PlistHandle owned(root);
    if (root == nullptr) {
        return std::unexpected(Failure::notAPropertyList);
    }
    if (plist_get_node_type(root) != PLIST_DICT) {
        return std::unexpected(Failure::notADictionary);
    }
    std::map<std::string, InfoDictionary::Value> entries;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root, &iterator);
    std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key is a fresh copy to be freed on each round, while the value stays part of the
        // tree.
        plist_dict_next_item(root, iterator, &key, &value);
        MallocText ownedKey(key);
        // A null value is how the iterator says that no entry is left.
        if (value == nullptr) {
            break;
        }
        if (key != nullptr) {
            // If a key is met twice, the later entry wins.
            entries.insert_or_assign(key, valueOf(value));
        }
    }
    return InfoDictionary(std::move(entries));
}

}  // namespace foundation
