#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/foundation/bundle/InfoDictionary.h"

namespace foundation {

// Reads a property-list file (XML or binary) whose top level is a dictionary, as a bundle's
// Info.plist is. A file the plist library cannot read without harm (see PropertyListCheck) is
// not a property list.
class InfoPlist {
  public:
    enum class Failure { missing, unreadable, notAPropertyList, notADictionary };

    // Files larger than this are refused unread: an Info.plist is a few kilobytes.
    static constexpr std::uintmax_t maximumSize = 4 * 1024 * 1024;

    static std::expected<InfoDictionary, Failure> read(const std::filesystem::path& path);
    static std::expected<InfoDictionary, Failure> parse(std::string_view data);
};

}  // namespace foundation
