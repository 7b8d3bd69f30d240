/*
 * Pins the text form of a camera output: a version, a location, a width, a height and a rate in
 * thousandths of a frame per second, joined by colons. The tests go both ways, from value to text
 * through storedValue and from text to value through parse. Together they hold parse to one
 * accepted spelling for each output, so an accepted text comes back unchanged when it is stored
 * again. Any other text has to give nullopt rather than a corrected or clamped output.
 */
#include "extension/core/CameraOutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace holvane {

namespace {

// Builds the value field by field without going through parse, so expected values don't depend on
// the code under test and may lie outside the bounds that parse enforces.
CameraOutput output(uint32_t location, int32_t width, int32_t height, int64_t milliFPS) {
    return CameraOutput{location, VideoMode{{width, height}, {milliFPS}}};
}

TEST(CameraOutputTest, StandardOutputAndItsText) {
    EXPECT_EQ(CameraOutput::standard, output(0, 1920, 1080, 30000));
    EXPECT_EQ(storedValue(CameraOutput::standard), "1:0:1920:1080:30000");
    EXPECT_EQ(CameraOutput::parse("1:0:1920:1080:30000"), CameraOutput::standard);
}

TEST(CameraOutputTest, StoredValueIsPlainDecimal) {
    EXPECT_EQ(storedValue(output(4294967295u, 4096, 2160, 120000)),
              "1:4294967295:4096:2160:120000");
    EXPECT_EQ(storedValue(output(4294967295u, 4096, 2160, 120000)).size(), 29u);
    // storedValue does no range check: a negative width and the lowest 64-bit rate are written as
    // they are. The rate is spelled as a subtraction because 9223372036854775808 alone does not
    // fit a signed 64-bit literal.
    EXPECT_EQ(storedValue(output(7, -2, 0, -9223372036854775807 - 1)),
              "1:7:-2:0:-9223372036854775808");
}

TEST(CameraOutputTest, AcceptsCanonicalTextsWithinBounds) {
    const struct {
        const char* text;
        CameraOutput expected;
    } cases[] = {
        {"1:0:160:120:5000", output(0, 160, 120, 5000)},
        {"1:0:4096:2160:120000", output(0, 4096, 2160, 120000)},
        {"1:4294967295:1920:1080:29970", output(4294967295u, 1920, 1080, 29970)},
        {"1:337641472:1280:720:59940", output(337641472, 1280, 720, 59940)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = CameraOutput::parse(c.text);
        // An assertion rather than an expectation, because the next lines dereference the result.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(storedValue(*parsed), c.text);
    }
}

TEST(CameraOutputTest, RejectsEverythingElse) {
    using namespace std::string_literals;
    // Most bounds cases break a single rule: 1921 is within range but odd, while 4098 and 158 are
    // even but out of range. The s suffix keeps an embedded zero byte; without it "30000\0" would
    // shrink to the valid standard text.
    const std::string rejected[] = {
        // version and bounds
        "2:0:1920:1080:30000",
        "0:0:1920:1080:30000",
        "1:0:1921:1080:30000",
        "1:0:1920:1081:30000",
        "1:0:4098:2160:30000",
        "1:0:1920:2162:30000",
        "1:0:158:120:30000",
        "1:0:160:118:30000",
        "1:0:1920:1080:4999",
        "1:0:1920:1080:120001",
        "1:0:-1920:1080:30000",
        "1:0:1920:1080:-30000",
        // beyond the field's type
        "1:4294967296:1920:1080:29970",
        "1:-1:1920:1080:30000",
        "1:0:1920:1080:9223372036854775808",
        "1:0:1920:1080:99999999999999999999999999",
        "1:0:4294969216:1080:30000",           // 1920 + 2^32: wraps to 1920 in 32 bits
        "1:0:1920:1080:18446744073709581616",  // 30000 + 2^64: wraps to 30000 in 64 bits
        // non-canonical forms
        "1:00:1920:1080:30000",
        "1:+0:1920:1080:30000",
        "1:-0:1920:1080:30000",
        "1:0:01920:1080:30000",
        "1:0:1920:1080:030000",
        "+1:0:1920:1080:30000",
        "01:0:1920:1080:30000",
        "1:0:1920:1080:30000 ",
        " 1:0:1920:1080:30000",
        "1:0:+1920:1080:30000",
        "1:0:1920:1080:3e4",
        "1:0:1920:1080:0x7530",
        "1:0:1920.0:1080:30000",
        // field count
        "1:0:1920:1080",
        "1:0:1920:1080:30000:",
        "1::1920:1080:30000",
        "1:0:1920:1080:",
        ":1:0:1920:1080:30000",
        "",
        ":",
        "::::",
        "1:0:1920:1080:30000:1:0:1920:1080:30000",
        // bytes that are not decimal digits
        "1:0:1920:1080:30000\0"s,
        "1:0\0:1920:1080:30000"s,
        "1:0:1920:1080:3\xd9\xa0\xd9\xa0\xd9\xa0",
        "1:0:１９２０:1080:30000",
        "1:0:1920:1080:30000\n",
        "1:0:1920:1080:+-30000",
        "1:0:1920:1080:-",
        "1:0:1920:1080:+",
    };
    for (const std::string& text : rejected) {
        // PrintToString escapes zero bytes and newlines, so a failing text can be told from its
        // valid neighbour.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(CameraOutput::parse(text), std::nullopt);
    }
}

TEST(CameraOutputTest, TextsLongerThan48BytesAreRejectedWhateverTheyHold) {
    // Leading zeros keep the value canonical-looking up to the length check: 49 bytes fail, 48
    // bytes get as far as the canonical-form rule.
    const std::string base = "1:0:1920:1080:30000";
    // The base has 19 characters, so 29 zeros go in front of the location's own 0 and bring the
    // text to exactly 48.
    const std::string padded48 = "1:" + std::string(48 - base.size(), '0') + base.substr(2);
    ASSERT_EQ(padded48.size(), 48u);
    EXPECT_EQ(CameraOutput::parse(padded48), std::nullopt);
    EXPECT_EQ(CameraOutput::parse(std::string(49, '1')), std::nullopt);
    EXPECT_EQ(CameraOutput::parse(base + std::string(100000, ' ')), std::nullopt);
    EXPECT_EQ(CameraOutput::parse(std::string(1 << 20, ':')), std::nullopt);
}

}  // namespace

}  // namespace holvane
