/*
 * Decides from the raw bytes whether a property list stays within the limits on nesting, object
 * count and content. A binary list is walked from its root: run reads the trailer and checks the
 * offset table, then object follows references recursively, with two running totals shared by the
 * whole walk. Anything else is measured by counting the marks that open containers or references.
 * The walk stops at the first failed check.
 */
#include "platform/foundation/bundle/PropertyListCheck.h"

#include <cstdint>
#include <optional>

namespace foundation {

namespace {

constexpr std::string_view binaryMagic = "bplist00";
constexpr std::size_t trailerSize = 32;

// Closing tags are not counted for "<array", because they begin with "</".
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A walk over a binary list's objects from the root, in the order and with the repetition in
// which the library builds them.
class BinaryWalk {
  public:
    explicit BinaryWalk(std::string_view data) : data_(data) {}

    // Must succeed in reading the trailer before object is called, since the walk relies on the
    // sizes and the table start set here. The root begins at depth 1 and is not a key.
    bool run() {
        if (data_.size() < binaryMagic.size() + trailerSize) {
            return false;
        }
        const std::size_t trailer = data_.size() - trailerSize;
        offsetSize_ = byteAt(trailer + 6);
        referenceSize_ = byteAt(trailer + 7);
        const auto count = number(trailer + 8, 8, data_.size());
        const auto root = number(trailer + 16, 8, data_.size());
        const auto table = number(trailer + 24, 8, data_.size());
        // The table's room is divided rather than the count multiplied, so a huge count cannot
        // overflow. With the table at 100, the trailer at 120 and 2-byte offsets, at most 10
        // objects are accepted.
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8 ||
            !count || !root || !table || *count == 0 || *root >= *count ||
            *table < binaryMagic.size() || *table >= trailer ||
            *count > (trailer - *table) / offsetSize_) {
            return false;
        }
        objectCount_ = *count;
        tableStart_ = static_cast<std::size_t>(*table);
        return object(*root, 1, false);
    }

  private:
    unsigned byteAt(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }

    // A big-endian unsigned number of size bytes at at, all of them before end.
    std::optional<uint64_t> number(uint64_t at, unsigned size, std::size_t end) const {
        // Comparing size with what remains after at avoids a sum that could wrap round.
        if (size > 8 || at > end || size > end - at) {
            return std::nullopt;
        }
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value = (value << 8) | byteAt(static_cast<std::size_t>(at) + i);
        }
        return value;
    }

    // Whether length bytes from at lie in the object area, before the offset table.
    bool fits(uint64_t at, uint64_t length) const {
        return at <= tableStart_ && length <= tableStart_ - at;
    }

    // Charges bytes to the running total. The total never passes the maximum, so the subtraction
    // cannot wrap.
    bool holds(uint64_t bytes) {
        if (bytes > PropertyListCheck::maximumContentBytes - contentBytes_) {
            return false;
        }
        contentBytes_ += static_cast<std::size_t>(bytes);
        return true;
    }

    // Visits an object once for every reference to it, not once per object. Twenty arrays that
    // each name the next one twice would come to over a million visits, so the object limit ends
    // that walk early. A list that refers back to itself ends at the depth limit.
    bool object(uint64_t index, int depth, bool isKey) {
        if (depth > PropertyListCheck::maximumDepth ||
            ++objects_ > PropertyListCheck::maximumObjects || index >= objectCount_) {
            return false;
        }
        // The index is below the object count by now, and run has checked that the table has room
        // for that many offsets.
        const auto offset =
            number(tableStart_ + index * offsetSize_, offsetSize_, data_.size() - trailerSize);
        if (!offset || *offset < binaryMagic.size() || *offset >= tableStart_) {
            return false;
        }
        const unsigned marker = byteAt(static_cast<std::size_t>(*offset));
        const unsigned kind = marker >> 4;
        const unsigned info = marker & 0x0f;
        uint64_t at = *offset + 1;
        switch (kind) {
            case 0x0:  // false and true; null and fill are refused by the library too
                return info == 0x8 || info == 0x9;
            case 0x1:  // integers of 1, 2, 4, 8 or 16 bytes
                // The low four bits are a power of two: 3 means 8 bytes.
                return info <= 4 && fits(at, uint64_t{1} << info);
            case 0x2:  // reals of 4 or 8 bytes
                return (info == 2 || info == 3) && fits(at, uint64_t{1} << info);
            case 0x3:  // dates
                return info == 3 && fits(at, 8);
            case 0x8:  // UIDs
                return fits(at, info + 1);
            case 0x4:
            case 0x5:
            case 0x6:
            case 0xa:
            case 0xc:
            case 0xd:
                break;
            default:
                return false;
        }
        uint64_t length = info;
        // For the bytes 5f 10 14, the first says text with a separate length, 10 a one-byte
        // integer, and 14 a length of 20; at then moves to the third byte after the marker.
        if (info == 0x0f) {
            // The length follows as an integer object of its own.
            if (!fits(at, 1) || (byteAt(static_cast<std::size_t>(at)) >> 4) != 0x1 ||
                (byteAt(static_cast<std::size_t>(at)) & 0x0f) > 3) {
                return false;
            }
            const unsigned size = 1u << (byteAt(static_cast<std::size_t>(at)) & 0x0f);
            const auto value = number(at + 1, size, tableStart_);
            if (!value) {
                return false;
            }
            length = *value;
            at += 1 + size;
        }
        switch (kind) {
            case 0x4:  // data
                return fits(at, length) && holds(length);
            case 0x5:  // ASCII text
                // fits comes first: it bounds the length, so adding one cannot overflow.
                return fits(at, length) && holds(length + 1);
            case 0x6:  // UTF-16 text; U+0000 in a key aborts the library
                // The first test keeps the doubling from wrapping. A UTF-16 unit needs at most
                // three bytes as UTF-8, so four for each is an upper bound.
                if (length > tableStart_ / 2 || !fits(at, 2 * length) || !holds(4 * (length + 1))) {
                    return false;
                }
                // Looks at whole units only: 01 00 00 41 holds two zero bytes in a row but no
                // U+0000.
                for (uint64_t i = 0; isKey && i < length; ++i) {
                    const auto unit = static_cast<std::size_t>(at + 2 * i);
                    if (byteAt(unit) == 0 && byteAt(unit + 1) == 0) {
                        return false;
                    }
                }
                return true;
            default:  // arrays and sets: references; dictionaries: keys' then values'
                break;
        }
        // The doubling may wrap for an absurd length, but the next test refuses such a length
        // before the product is used.
        const uint64_t references = kind == 0xd ? 2 * length : length;
        if (length > tableStart_ || !fits(at, references * referenceSize_)) {
            return false;
        }
        for (uint64_t i = 0; i < references; ++i) {
            const auto child = number(at + i * referenceSize_, referenceSize_, tableStart_);
            // A dictionary of three entries has six references, of which 0 to 2 are keys.
            if (!child || !object(*child, depth + 1, kind == 0xd && i < length)) {
                return false;
            }
        }
        return true;
    }

    const std::string_view data_;
    unsigned offsetSize_ = 0;
    unsigned referenceSize_ = 0;
    uint64_t objectCount_ = 0;
    std::size_t tableStart_ = 0;
    // Counts visits, so a shared object adds one for each reference to it.
    std::size_t objects_ = 0;
    std::size_t contentBytes_ = 0;
};

}  // namespace

bool PropertyListCheck::isSafeToRead(std::string_view data) {
    if (data.starts_with(binaryMagic)) {
        return BinaryWalk(data).run();
    }
    return occurrences(data, "<array") + occurrences(data, "<dict") <= maximumXmlContainers &&
           occurrences(data, "&") <= maximumXmlReferences;
}

}  // namespace foundation
