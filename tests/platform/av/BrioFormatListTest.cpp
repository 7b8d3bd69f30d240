/*
 * Checks a camera's format list from two sides: the embedded list, by its count, its first and
 * last entries and its identifiers, and the parser, by small JSON texts. document() supplies the
 * keys around a format, so most rejection cases differ from a good text only inside that format. A
 * parse gives either a list or an error text, and a refusal has to say something.
 */
#include "platform/av/sim/BrioFormatList.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cm/FourCC.h"

namespace av::sim {
namespace {

TEST(BrioFormatListTest, EmbeddedListIsTheCamerasFullList) {
    const BrioFormatList list = BrioFormatList::embedded();
    EXPECT_EQ(list.modelID, "UVC Camera VendorID_1133 ProductID_2142");
    // Stops the test on a wrong count, since front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(list.formats.size(), 43u);

    const CaptureDeviceFormat& first = *list.formats.front();
    EXPECT_EQ(first.formatDescription().mediaSubType(), cm::fourCC("yuvs"));
    EXPECT_EQ(first.formatDescription().dimensions(),
              (cm::VideoFormatDescription::Dimensions{640, 480}));
    ASSERT_EQ(first.videoSupportedFrameRateRanges().size(), 7u);
    const FrameRateRange& fastest = first.videoSupportedFrameRateRanges().front();
    EXPECT_TRUE(identical(fastest.minFrameDuration, cm::Time::make(333333, 10000000)));
    EXPECT_TRUE(identical(fastest.maxFrameDuration, cm::Time::make(333333, 10000000)));
    // This is the decimal 30.00003 and not the quotient 10000000 / 333333, about 30.00003000003,
    // which lies outside the 4 ULPs that EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(fastest.maxFrameRate, 30.00003);

    const CaptureDeviceFormat& last = *list.formats.back();
    EXPECT_EQ(last.formatDescription().mediaSubType(), cm::pixelFormat420v);
    EXPECT_EQ(last.formatDescription().dimensions(),
              (cm::VideoFormatDescription::Dimensions{1920, 1080}));

    for (const auto& format : list.formats) {
        EXPECT_FALSE(format->videoSupportedFrameRateRanges().empty());
    }
}

TEST(BrioFormatListTest, EveryParseMakesNewFormatObjects) {
    const BrioFormatList a = BrioFormatList::embedded();
    const BrioFormatList b = BrioFormatList::embedded();
    ASSERT_EQ(a.formats.size(), b.formats.size());
    // Compares the pointers, where the next line compares descriptions by value: equal content
    // from two parses is still two objects.
    EXPECT_NE(a.formats[0], b.formats[0]);
    EXPECT_EQ(a.formats[0]->formatDescription(), b.formats[0]->formatDescription());
}

TEST(BrioFormatListTest, UniqueIDFollowsTheRule) {
    const BrioFormatList list = BrioFormatList::embedded();
    EXPECT_EQ(BrioFormatList::uniqueID(0x14200000), list.uniqueIDExample);
    EXPECT_EQ(BrioFormatList::uniqueID(0x14200000), "0x14200000046d085e");
    // The expected texts read as one 64-bit hex number with the location in the upper half and
    // 046d085e in the lower, without leading zeros. At location 0 the zero before 46d therefore
    // goes too.
    EXPECT_EQ(BrioFormatList::uniqueID(0), "0x46d085e");
    EXPECT_EQ(BrioFormatList::uniqueID(0xFFFFFFFF), "0xffffffff046d085e");
}

// Pastes the format in as it is, without escaping or checking it, so a caller can pass values that
// the parser must refuse.
std::string document(const std::string& format) {
    return R"({"modelID": "m", "uniqueIDExample": "e", "uniqueIDRule": "u",
               "locationIDRule": "l", "formats": [)" +
           format + "]}";
}

TEST(BrioFormatListTest, ParseReadsAMinimalDocument) {
    const auto list = BrioFormatList::parse(document(
        R"({"subtype": "420v", "width": 1280, "height": 720, "ranges": [
             {"minDuration": [1, 60], "maxDuration": [1, 5], "maxFrameRate": 60}]})"));
    // The streamed error() is evaluated only when the assertion fails, so it is not asked of a
    // list that parsed.
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->modelID, "m");
    ASSERT_EQ(list->formats.size(), 1u);
    const auto& range = list->formats[0]->videoSupportedFrameRateRanges().at(0);
    EXPECT_TRUE(identical(range.minFrameDuration, cm::Time::make(1, 60)));
    EXPECT_TRUE(identical(range.maxFrameDuration, cm::Time::make(1, 5)));
    EXPECT_EQ(range.maxFrameRate, 60.0);
}

TEST(BrioFormatListTest, ParseRejectsMalformedDocuments) {
    const std::string goodRange = R"({"minDuration": [1, 30], "maxDuration": [1, 30],
                                      "maxFrameRate": 30})";
    // The width is text and lands in the JSON without quotes, so numbers that no C++ integer could
    // carry here still reach the parser digit for digit.
    auto format = [&](const std::string& subtype, const std::string& width,
                      const std::string& range) {
        return document(R"({"subtype": ")" + subtype + R"(", "width": )" + width +
                        R"(, "height": 720, "ranges": [)" + range + "]}");
    };
    // The range cases sit just past a limit: 4294967296 is 2^32, 18446744073709551616 is 2^64,
    // 2147483648 is one above the largest int32_t and 9223372036854775808 one above the largest
    // int64_t.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"modelID\": "},
        {"not an object", "[]"},
        {"no formats", R"({"modelID": "m", "uniqueIDExample": "e", "uniqueIDRule": "u",
                           "locationIDRule": "l"})"},
        {"no model", R"({"formats": []})"},
        {"three-letter subtype", format("abc", "1280", goodRange)},
        {"width beyond 32 bits", format("420v", "4294967296", goodRange)},
        {"width beyond 64 bits", format("420v", "18446744073709551616", goodRange)},
        {"fractional width", format("420v", "1280.5", goodRange)},
        {"zero width", format("420v", "0", goodRange)},
        {"zero timescale", format("420v", "1280", R"({"minDuration": [1, 0],
            "maxDuration": [1, 30], "maxFrameRate": 30})")},
        {"timescale beyond 32 bits", format("420v", "1280", R"({"minDuration": [1, 2147483648],
            "maxDuration": [1, 30], "maxFrameRate": 30})")},
        {"value beyond 64 bits", format("420v", "1280", R"({"minDuration": [9223372036854775808,
            30], "maxDuration": [1, 30], "maxFrameRate": 30})")},
        {"duration of one number", format("420v", "1280", R"({"minDuration": [1],
            "maxDuration": [1, 30], "maxFrameRate": 30})")},
        {"no maximum rate", format("420v", "1280", R"({"minDuration": [1, 30],
            "maxDuration": [1, 30]})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = BrioFormatList::parse(c.text);
        EXPECT_FALSE(list.has_value());
        // A text that parsed has no error to read; the expectation above has failed it, and the
        // other cases still run.
        if (list) {
            continue;
        }
        EXPECT_FALSE(list.error().empty());
    }
}

}  // namespace
}  // namespace av::sim
