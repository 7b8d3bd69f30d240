/*
 * Tests InfoPlist::parse from both sides of its limits: damaged or overgrown property lists must
 * come back as notAPropertyList, and lists that stay within the limits must give the right values.
 * BinaryPlist collects encoded objects and lays them out as a complete binary file, while xmlPlist
 * and repeated build large XML texts. The limits come from the constants of PropertyListCheck, so
 * the cases move along when a limit changes. Rejections run in child processes, and successful
 * reads are compared key by key in the test process.
 */
#include "platform/foundation/bundle/InfoPlist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/bundle/PropertyListCheck.h"
#include "tests/platform/foundation/bundle/LibraryPlist.h"

namespace {

using foundation::InfoDictionary;
using foundation::InfoPlist;
using foundation::PropertyListCheck;

// A binary property list put together by hand, as a hostile writer would: objects in the order
// given, the first one the root, references and offsets four bytes wide.
class BinaryPlist {
  public:
    // The number of an object is its place in the order of add calls, starting at 0, and
    // references in arrays and dictionaries use these numbers. Returning the object itself lets
    // calls be chained up to bytes().
    BinaryPlist& add(std::string object) {
        objects_.push_back(std::move(object));
        return *this;
    }

    static std::string boolean(bool value) { return value ? "\x09" : "\x08"; }
    static std::string ascii(std::string_view text) { return header(0x5, text.size()) += text; }
    // The count in the header is in 16-bit units, not bytes, and each unit is written high byte
    // first. U+00E9 becomes the bytes 00 e9.
    static std::string utf16(std::u16string_view text) {
        std::string object = header(0x6, text.size());
        for (const char16_t unit : text) {
            object += static_cast<char>(unit >> 8);
            object += static_cast<char>(unit & 0xff);
        }
        return object;
    }
    static std::string array(const std::vector<uint32_t>& items) {
        std::string object = header(0xa, items.size());
        for (const uint32_t item : items) {
            object += bigEndian(item, 4);
        }
        return object;
    }
    static std::string dict(const std::vector<uint32_t>& keys,
                            const std::vector<uint32_t>& values) {
        // The header counts pairs, so keys and values must be equally long. All key references
        // come first, then all value references: keys {1, 2} with values {3, 3} are stored as 1,
        // 2, 3, 3.
        std::string object = header(0xd, keys.size());
        for (const auto& part : {keys, values}) {
            for (const uint32_t item : part) {
                object += bigEndian(item, 4);
            }
        }
        return object;
    }

    // Lays out the magic, the objects, the table of their offsets and a 32-byte trailer. A lone
    // boolean sits at offset 8, the table starts at 9 with the entry 00 00 00 08, and the whole
    // file is 8 + 1 + 4 + 32 = 45 bytes.
    std::string bytes() const {
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const std::string& object : objects_) {
            offsets.push_back(out.size());
            out += object;
        }
        const uint64_t table = out.size();
        for (const uint64_t offset : offsets) {
            out += bigEndian(offset, 4);
        }
        // The trailer opens with six unused bytes and the widths of an offset and of a reference,
        // both 4 to match what bigEndian writes above. Then come the object count, the root's
        // number 0 and the start of the offset table.
        out += std::string(6, '\0') + "\x04\x04";
        out += bigEndian(objects_.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
        return out;
    }

  private:
    static std::string bigEndian(uint64_t value, int size) {
        std::string out;
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
            out += static_cast<char>((value >> shift) & 0xff);
        }
        return out;
    }
    // A count up to 14 fits in the low half of the marker byte, so "key" starts with 0x53. From 15
    // on, that half is 0x0f and the count follows as a four-byte integer object marked 0x12: the
    // 15 letters of "CFBundleVersion" start with 5f 12 00 00 00 0f.
    static std::string header(unsigned kind, std::size_t count) {
        if (count < 15) {
            return std::string(1, static_cast<char>(kind << 4 | count));
        }
        return std::string(1, static_cast<char>(kind << 4 | 0x0f)) + "\x12" + bigEndian(count, 4);
    }

    std::vector<std::string> objects_;
};

// A dictionary {"key": [[[...]]]} with arrays nested until the whole is depth deep.
BinaryPlist nestedBinary(int depth) {
    BinaryPlist plist;
    plist.add(BinaryPlist::dict({1}, {2})).add(BinaryPlist::ascii("key"));
    // The array for a level is object number level and refers to the object added right after it.
    // With depth 4 the dictionary refers to 2, 2 to 3 and 3 to the empty array 4: one dictionary
    // and three arrays. A depth below 2 still gives two levels.
    for (int level = 2; level < depth; ++level) {
        plist.add(BinaryPlist::array({static_cast<uint32_t>(level + 1)}));
    }
    return plist.add(BinaryPlist::array({}));
}

std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
           "\n</plist>\n";
}

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

// Each of these brought the plist library down (an assertion, a stack overflow), or would have
// it build more objects than memory holds, or spend seconds on a few hundred kilobytes.
TEST(InfoPlist, FilesTheLibraryCannotReadSafelyAreNotPropertyListsAndCrashNothing) {
    struct Case {
        const char* name;
        std::string contents;
    };
    // Eight levels of arrays that each refer fourteen times to the next: 14^8 objects once built.
    BinaryPlist expanding;
    expanding.add(BinaryPlist::dict({1}, {2})).add(BinaryPlist::ascii("key"));
    for (uint32_t level = 2; level < 10; ++level) {
        expanding.add(BinaryPlist::array(std::vector<uint32_t>(14, level + 1)));
    }
    expanding.add(BinaryPlist::boolean(true));
    // The U+0000 keys are built with an explicit length, since a plain literal would end at the
    // zero. The container case counts the dictionary, the outer array and maximumXmlContainers - 1
    // inner ones, which is one over. The cut binary keeps 39 of its 45 bytes, fewer than the 40
    // that magic and trailer need by themselves.
    const std::vector<Case> cases = {
        {"a binary key of UTF-16 text holding U+0000",
         BinaryPlist()
             .add(BinaryPlist::dict({1}, {2}))
             .add(BinaryPlist::utf16(std::u16string(u"CFBundle\0Version", 16)))
             .add(BinaryPlist::boolean(true))
             .bytes()},
        {"a binary key that is nothing but U+0000",
         BinaryPlist()
             .add(BinaryPlist::dict({1, 2}, {3, 3}))
             .add(BinaryPlist::ascii("CFBundleVersion"))
             .add(BinaryPlist::utf16(std::u16string(1, u'\0')))
             .add(BinaryPlist::ascii("1"))
             .bytes()},
        {"binary nesting one level too deep",
         nestedBinary(PropertyListCheck::maximumDepth + 1).bytes()},
        {"a binary list whose shared objects multiply", expanding.bytes()},
        {"XML nested two hundred thousand levels deep",
         xmlPlist("<dict><key>k</key>" + repeated("<array>", 200000) +
                  repeated("</array>", 200000) + "</dict>")},
        {"XML with one container too many",
         xmlPlist("<dict><key>k</key><array>" +
                  repeated("<array/>", PropertyListCheck::maximumXmlContainers - 1) +
                  "</array></dict>")},
        {"XML with one character reference too many",
         xmlPlist("<dict><key>k</key><string>" +
                  repeated("&amp;", PropertyListCheck::maximumXmlReferences + 1) +
                  "</string></dict>")},
        {"a binary list cut short",
         BinaryPlist().add(BinaryPlist::boolean(true)).bytes().substr(0, 39)},
        {"a binary reference past the last object",
         BinaryPlist().add(BinaryPlist::dict({1}, {7})).add(BinaryPlist::ascii("k")).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the size limit out of play, so that a case is turned down for its structure and
        // not for its length.
        ASSERT_LE(c.contents.size(), InfoPlist::maximumSize);
        // In a child process, so that a reader that aborts fails this case and not the program.
        EXPECT_EXIT(
            {
                const auto read = InfoPlist::parse(c.contents);
                std::exit(!read && read.error() == InfoPlist::Failure::notAPropertyList ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(InfoPlist, ListsWithinTheLimitsReadAsBefore) {
    // Written by the library itself: a UTF-16 key and text, and nesting right at the limit.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Gr\u00f6\u00dfe \u00d7 Breite", plist_new_string("4 \u00b7 3"));
    plist_t inner = plist_new_array();
    plist_dict_set_item(root, "Deep", inner);
    for (int level = 3; level < PropertyListCheck::maximumDepth; ++level) {
        // The parent takes ownership of the appended array, so inner is only a borrowed pointer to
        // the deepest one.
        plist_t next = plist_new_array();
        plist_array_append_item(inner, next);
        inner = next;
    }
    // This call frees root and with it the whole tree, so neither root nor inner may be used
    // afterwards.
    const std::string written = binaryPlistFromLibrary(root);
    ASSERT_FALSE(written.empty());

    // One text that every key's value refers to, and U+0000 inside a text that is not a key.
    const std::string shared = BinaryPlist()
                                   .add(BinaryPlist::dict({1, 2, 3}, {4, 4, 5}))
                                   .add(BinaryPlist::ascii("A"))
                                   .add(BinaryPlist::ascii("B"))
                                   .add(BinaryPlist::utf16(u"C\u00e9"))
                                   .add(BinaryPlist::ascii("same"))
                                   .add(BinaryPlist::utf16(std::u16string(u"x\0y", 3)))
                                   .bytes();
    // Exactly at both XML limits: the dictionary, the List array and maximumXmlContainers - 2
    // empty arrays make up the maximum, and each reference decodes to a single ampersand in the
    // expected value.
    const std::string xml = xmlPlist(
        "<dict><key>CFBundleVersion</key><string>" +
        repeated("&amp;", PropertyListCheck::maximumXmlReferences) +
        "</string><key>List</key><array>" +
        repeated("<array/>", PropertyListCheck::maximumXmlContainers - 2) + "</array></dict>");

    struct Case {
        const char* name;
        std::string contents;
        std::string key;
        InfoDictionary::Value value;
    };
    const std::vector<Case> cases = {
        {"written by the library", written, "Gr\u00f6\u00dfe \u00d7 Breite",
         std::string("4 \u00b7 3")},
        {"written by the library, nested to the limit", written, "Deep",
         InfoDictionary::OtherKind{}},
        {"shared objects", shared, "B", std::string("same")},
        {"U+0000 in a value", shared, "C\u00e9", std::string("x\0y", 3)},
        {"XML at the limits", xml, "CFBundleVersion",
         std::string(repeated("&", PropertyListCheck::maximumXmlReferences))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = InfoPlist::parse(c.contents);
        ASSERT_TRUE(read.has_value());
        // A missing key gives a null pointer, which has to stop the case before the comparison
        // reads through it.
        ASSERT_NE(read->objectForKey(c.key), nullptr);
        EXPECT_EQ(*read->objectForKey(c.key), c.value);
    }
}

}  // namespace
