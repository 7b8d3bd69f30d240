#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// The binary property list that libplist itself writes for root, which is freed; empty when the
// library writes nothing.
inline std::string binaryPlistFromLibrary(plist_t root) {
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    plist_free(root);
    std::string bytes = data != nullptr ? std::string(data, length) : std::string();
    std::free(data);
    return bytes;
}
