/*
 * Checks a bus call against a table of known methods and bounds the size of its arguments.
 * refusal() looks up the interface and member, compares the signature, then sends the arguments
 * through one Walk, which limits text length, array length, variant depth and the number of values
 * visited. The helpers return a reason when a bound is broken or the message cannot be read, and
 * nothing otherwise; the first reason ends the walk. They all move the message's own read
 * position, so refusal() rewinds it afterwards.
 */
#include "platform/cmio/linux/BusCallCheck.h"

#include <systemd/sd-bus.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace cmio {

namespace {

using namespace std::string_literals;

// One method the check knows; signature is the exact D-Bus signature of its arguments, empty when
// it takes none.
struct Member {
    std::string_view interface;
    std::string_view member;
    std::string_view signature;
};

// Only methods listed here are checked, so a new one needs a row to have its arguments bounded. An
// a{sv} row also gets the check for repeated keys.
constexpr std::array<Member, 14> members = {{
    {bus::providerInterface, bus::availablePropertiesMethod, ""},
    {bus::providerInterface, bus::getPropertiesMethod, "as"},
    {bus::providerInterface, bus::setPropertiesMethod, "a{sv}"},
    {bus::deviceInterface, bus::availablePropertiesMethod, ""},
    {bus::deviceInterface, bus::getPropertiesMethod, "as"},
    {bus::deviceInterface, bus::setPropertiesMethod, "a{sv}"},
    {bus::deviceInterface, bus::availableModesMethod, ""},
    {bus::streamInterface, bus::availablePropertiesMethod, ""},
    {bus::streamInterface, bus::getPropertiesMethod, "as"},
    {bus::streamInterface, bus::setPropertiesMethod, "a{sv}"},
    {bus::streamInterface, bus::formatsMethod, ""},
    {bus::propertiesInterface, "Get", "ss"},
    {bus::propertiesInterface, "Set", "ssv"},
    {bus::propertiesInterface, "GetAll", "s"},
}};

// However a value nests, walking it never visits more than this many values: enough for any
// array the bounds allow, far less than a flood.
constexpr std::size_t walkBudget = 4 * bus::maxArrayEntries;

// Bytes one value takes on the wire, where a BOOLEAN fills four. 0 sends an array of any other
// type to the entry-by-entry walk.
std::size_t fixedSize(char type) {
    switch (type) {
        case SD_BUS_TYPE_BYTE:
            return 1;
        case SD_BUS_TYPE_INT16:
        case SD_BUS_TYPE_UINT16:
            return 2;
        case SD_BUS_TYPE_BOOLEAN:
        case SD_BUS_TYPE_INT32:
        case SD_BUS_TYPE_UINT32:
            return 4;
        case SD_BUS_TYPE_INT64:
        case SD_BUS_TYPE_UINT64:
        case SD_BUS_TYPE_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// Reads forward through one message, with one budget for all arguments of the call. A broken bound
// returns at once and leaves containers entered, so a Walk is not used again after it has given a
// reason.
class Walk {
  public:
    explicit Walk(sd_bus_message* message) : message_(message) {}

    // Walks the one complete value at the read position; the reason when it breaks a bound.
    std::optional<std::string> value(std::size_t variantDepth) {
        char type = 0;
        const char* contents = nullptr;
        // Peeking does not move the read position. A result of 0 means that nothing is left where
        // a value was due, which is refused like an error.
        if (sd_bus_message_peek_type(message_, &type, &contents) <= 0) {
            return "a malformed message"s;
        }
        // Arrays can each keep to their bound and still multiply: 100 entries that each hold 100
        // texts make 10101 values, containers included. Hence one count for the whole call.
        if (++visited_ > walkBudget) {
            return "more than " + std::to_string(walkBudget) + " values"s;
        }
        switch (type) {
            case SD_BUS_TYPE_STRING:
            case SD_BUS_TYPE_OBJECT_PATH:
            case SD_BUS_TYPE_SIGNATURE: {
                std::string_view ignored;
                return text(type, ignored);
            }
            case SD_BUS_TYPE_ARRAY:
                return array(contents, variantDepth);
            case SD_BUS_TYPE_VARIANT:
                // Only variants add depth: arguments start at 0, so an outer variant is level 1
                // and one inside it level 2, even with an array or struct between them.
                if (variantDepth + 1 > bus::maxVariantDepth) {
                    return "variants nested more than " + std::to_string(bus::maxVariantDepth) +
                           " deep";
                }
                return inside(type, contents, variantDepth + 1);
            case SD_BUS_TYPE_STRUCT:
            case SD_BUS_TYPE_DICT_ENTRY:
                return inside(type, contents, variantDepth);
            default:
                if (sd_bus_message_skip(message_, std::string(1, type).c_str()) < 0) {
                    return "a malformed message"s;
                }
                return std::nullopt;
        }
    }

    // Reads a text at the read position, bounded.
    std::optional<std::string> text(char type, std::string_view& read) {
        const char* value = nullptr;
        if (sd_bus_message_read_basic(message_, type, &value) < 0 || value == nullptr) {
            return "a malformed message"s;
        }
        // Looks one byte past the bound, enough to recognise a text that is too long without
        // measuring the rest.
        const auto length = strnlen(value, bus::maxTextBytes + 1);
        if (length > bus::maxTextBytes) {
            return "a text of more than " + std::to_string(bus::maxTextBytes) + " bytes";
        }
        // The view points into the message and is valid no longer than the message is.
        read = std::string_view(value, length);
        return std::nullopt;
    }

    // Walks an array's entries, counting them; hands each to entry when given.
    template <class Entry>
    std::optional<std::string> entries(const char* contents, Entry entry) {
        if (sd_bus_message_enter_container(message_, SD_BUS_TYPE_ARRAY, contents) <= 0) {
            return "a malformed message"s;
        }
        std::size_t count = 0;
        int atEnd = 0;
        // False asks about the end of the array entered above, not of the whole message.
        while ((atEnd = sd_bus_message_at_end(message_, false)) == 0) {
            // Counted before the entry is walked, so an array exactly at the bound passes and the
            // first entry beyond it is never read.
            if (++count > bus::maxArrayEntries) {
                return tooLong();
            }
            // entry() has to read exactly one element, because the loop ends only when the read
            // position reaches the array's end.
            if (auto broken = entry()) {
                return broken;
            }
        }
        if (atEnd < 0 || sd_bus_message_exit_container(message_) < 0) {
            return "a malformed message"s;
        }
        return std::nullopt;
    }

    std::optional<std::string> enter(char type, const char* contents) {
        if (sd_bus_message_enter_container(message_, type, contents) <= 0) {
            return "a malformed message"s;
        }
        return std::nullopt;
    }

    // sd-bus refuses to leave a container with values still unread, so this comes after its whole
    // content is read.
    std::optional<std::string> exit() {
        if (sd_bus_message_exit_container(message_) < 0) {
            return "a malformed message"s;
        }
        return std::nullopt;
    }

  private:
    static std::string tooLong() {
        return "an array of more than " + std::to_string(bus::maxArrayEntries) + " entries";
    }

    std::optional<std::string> array(const char* contents, std::size_t variantDepth) {
        // An array of fixed-size values is measured where it lies, never read value by value.
        if (const auto size = fixedSize(contents[0]); size != 0 && contents[1] == '\0') {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (sd_bus_message_read_array(message_, contents[0], &data, &bytes) < 0) {
                return "a malformed message"s;
            }
            // 4000 bytes of INT32 are 4000 / 4 = 1000 entries. However long, such an array costs
            // the budget a single value.
            if (bytes / size > bus::maxArrayEntries) {
                return tooLong();
            }
            return std::nullopt;
        }
        return entries(contents, [&] { return value(variantDepth); });
    }

    // Walks a variant, struct or dict entry. Their signature fixes how many values they hold, so
    // there is no entry count here, only the budget that value() keeps.
    std::optional<std::string> inside(char type, const char* contents, std::size_t variantDepth) {
        if (auto broken = enter(type, contents)) {
            return broken;
        }
        int atEnd = 0;
        while ((atEnd = sd_bus_message_at_end(message_, false)) == 0) {
            if (auto broken = value(variantDepth)) {
                return broken;
            }
        }
        if (atEnd < 0) {
            return "a malformed message"s;
        }
        return exit();
    }

    sd_bus_message* message_;
    std::size_t visited_ = 0;
};

// Walks the dictionary entry by entry instead of through value(), because it needs each key to
// find repeats.
std::optional<std::string> propertyValues(Walk& walk) {
    // Keys point into the message, which outlives the walk.
    std::set<std::string_view> keys;
    return walk.entries("{sv}", [&]() -> std::optional<std::string> {
        if (auto broken = walk.enter(SD_BUS_TYPE_DICT_ENTRY, "sv")) {
            return broken;
        }
        std::string_view key;
        if (auto broken = walk.text(SD_BUS_TYPE_STRING, key)) {
            return broken;
        }
        // The wire format does not stop a key from coming twice; refusing it spares readers a
        // choice between two values.
        if (!keys.insert(key).second) {
            return "the property " + std::string(key) + " given twice";
        }
        if (auto broken = walk.value(0)) {
            return broken;
        }
        return walk.exit();
    });
}

std::optional<std::string> walk(sd_bus_message* call, const Member& member) {
    Walk walk(call);
    if (member.signature == "a{sv}") {
        return propertyValues(walk);
    }
    int atEnd = 0;
    // True asks about the whole message, so each round takes one top-level argument, and a call
    // without arguments takes no round.
    while ((atEnd = sd_bus_message_at_end(call, true)) == 0) {
        if (auto broken = walk.value(0)) {
            return broken;
        }
    }
    if (atEnd < 0) {
        return "a malformed message"s;
    }
    return std::nullopt;
}

}  // namespace

namespace BusCallCheck {

std::optional<bus::CallFailure> refusal(sd_bus_message* call) {
    const char* interface = sd_bus_message_get_interface(call);
    const char* name = sd_bus_message_get_member(call);
    if (interface == nullptr || name == nullptr) {
        return std::nullopt;
    }
    const Member* member = nullptr;
    for (const auto& candidate : members) {
        if (candidate.interface == interface && candidate.member == name) {
            member = &candidate;
        }
    }
    if (member == nullptr) {
        return std::nullopt;
    }
    const char* signature = sd_bus_message_get_signature(call, true);
    const std::string_view given = signature == nullptr ? "" : signature;
    // The match is exact: "ss" for a method that takes "ssv" is refused before any argument is
    // read, so walk() can choose its path by the table's signature.
    if (given != member->signature) {
        return bus::CallFailure{std::string(bus::invalidArgsError),
                                std::string(name) + " takes arguments of signature '" +
                                    std::string(member->signature) + "', not '" +
                                    std::string(given) + "'"};
    }
    auto broken = walk(call, *member);
    // Goes back to the first argument, even when the walk stopped inside a container, so the call
    // can be read again from its start.
    sd_bus_message_rewind(call, true);
    if (broken) {
        return bus::CallFailure{std::string(bus::invalidArgsError),
                                std::string(name) + " refused: " + *broken};
    }
    return std::nullopt;
}

}  // namespace BusCallCheck

}  // namespace cmio
