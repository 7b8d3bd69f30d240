// What the controlling program reads and prints on its own, without the camera: the mode texts it
// compares, the rates and tables it prints, and the texts it refuses to send.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/holvane-camera-ctl/ModeTable.h"
#include "tools/holvane-camera-ctl/OutputText.h"
#include "tools/holvane-camera-ctl/Utf8Text.h"

namespace {

TEST(OutputTextTest, ReadsTheFieldsOfAModeAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<OutputText> read;
    };
    const Case cases[] = {
        {"1:0:1920:1080:30000", OutputText{0, 1920, 1080, 30000}},
        {"1:337641472:640:480:7500", OutputText{337641472, 640, 480, 7500}},
        {"1:4294967295:1:1:1", OutputText{4294967295u, 1, 1, 1}},
        {"1:4294967296:1:1:1", std::nullopt},  // a location above 32 bits
        {"2:0:1920:1080:30000", std::nullopt},
        {"1:0:1920:1080", std::nullopt},
        {"1:0:1920:1080:30000:5", std::nullopt},
        {"1:0:1920::30000", std::nullopt},
        {"1:0:1920:1080:30000 ", std::nullopt},
        {"1:0:+1920:1080:30000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, read] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(OutputText::read(text), read);
    }
}

TEST(OutputTextTest, TheStatusNamesTheOutputAfterItsBar) {
    EXPECT_EQ(OutputText::ofStatus("streaming|1:0:1280:720:60000"),
              (OutputText{0, 1280, 720, 60000}));
    EXPECT_EQ(OutputText::ofStatus("1:0:1280:720:60000"), std::nullopt);
    // Only the location moved: the device stays, so no rebuild is waited for.
    EXPECT_TRUE((OutputText{0, 1280, 720, 60000}).sameVideoMode(OutputText{7, 1280, 720, 60000}));
    EXPECT_FALSE((OutputText{0, 1280, 720, 60000}).sameVideoMode(OutputText{0, 1280, 720, 30000}));
    EXPECT_FALSE((OutputText{0, 1280, 720, 60000}).sameVideoMode(OutputText{0, 1280, 960, 60000}));
}

TEST(ModeTableTest, RatesReadAsUsersWriteThem) {
    const std::pair<int64_t, const char*> cases[] = {
        {30000, "30"},  {29970, "29.97"}, {7500, "7.5"},   {1, "0.001"},
        {1010, "1.01"}, {0, "0"},         {-1500, "-1.5"}, {INT64_MIN, "-9223372036854775.808"},
    };
    for (const auto& [milliFPS, text] : cases) {
        EXPECT_EQ(rateText(milliFPS), text) << milliFPS;
    }
}

TEST(ModeTableTest, ColumnsLineUpAndTheSelectedModeIsMarked) {
    const std::vector<cmio::bus::Mode> modes = {
        {"1:0:1920:1080:30000", 1920, 1080, 30000, true},
        {"1:0:640:480:7500", 640, 480, 7500, false},
    };
    EXPECT_THAT(modeTable(modes),
                testing::ElementsAre("  MODE                  SIZE        RATE",
                                     "* 1:0:1920:1080:30000   1920x1080   30 fps",
                                     "  1:0:640:480:7500      640x480     7.5 fps"));
    EXPECT_THAT(modeTable({}), testing::ElementsAre("  MODE   SIZE   RATE"));
}

TEST(Utf8TextTest, OnlyWellFormedTextIsSent) {
    const std::pair<std::string, bool> cases[] = {
        {"1:0:1920:1080:30000", true},
        {"", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x80\x99", true},          // U+2019
        {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
        {"\xff", false},                 // never a UTF-8 byte
        {"\x80", false},                 // a continuation without a lead
        {"\xc3", false},                 // cut short
        {"\xe2\x80", false},             // cut short
        {"\xc0\xaf", false},             // overlong "/"
        {"\xe0\x80\xaf", false},         // overlong "/"
        {"\xed\xa0\x80", false},         // a surrogate
        {"\xf4\x90\x80\x80", false},     // above U+10FFFF
        {"\xc3\x28", false},             // a lead followed by no continuation
        {std::string("a\0b", 3), true},  // NUL is UTF-8; argv can never carry it anyway
    };
    for (const auto& [text, wellFormed] : cases) {
        EXPECT_EQ(isUtf8(text), wellFormed) << testing::PrintToString(text);
    }
}

}  // namespace
