/*
 * Pins down how VideoMode and VideoResolution behave as hash keys and how they travel through
 * JSON. The key tests fill standard hash containers and count what survives, so equality and hash
 * are checked together. The coding tests compare the exact text, read it back, and then feed
 * malformed documents to the decoder, expecting an error kind plus the dotted path of the
 * offending field.
 */
#include "extension/source/VideoMode.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace holvane {

namespace {

using Json = nlohmann::ordered_json;

const VideoMode hd30{{1920, 1080}, {30000}};

// Four writes leave three entries: the last key has the fields of hd30, so it overwrites 1 with 4
// instead of adding a key.
TEST(VideoModeTest, ModesDifferingOnlyInRateAreDifferentKeys) {
    std::unordered_map<VideoMode, int> timings;
    timings[hd30] = 1;
    timings[VideoMode{{1920, 1080}, {29970}}] = 2;
    timings[VideoMode{{1080, 1920}, {30000}}] = 3;
    // Equal fields, made separately: the same key.
    timings[VideoMode{VideoResolution{1920, 1080}, VideoRate{30000}}] = 4;
    EXPECT_EQ(timings.size(), 3u);
    EXPECT_EQ(timings.at(hd30), 4);
}

// A hash that combined width and height symmetrically, by a sum or an exclusive or, would give
// 1920x1080 and 1080x1920 the same value and fail here.
TEST(VideoModeTest, ResolutionHashTellsSwappedSidesApart) {
    std::unordered_set<VideoResolution> sizes{{1920, 1080}, {1080, 1920}, {1920, 1080}, {-1, 0}};
    EXPECT_EQ(sizes.size(), 3u);
    EXPECT_NE(std::hash<VideoResolution>()({1920, 1080}),
              std::hash<VideoResolution>()({1080, 1920}));
}

TEST(VideoModeTest, EncodesKeysInTheirOrder) {
    EXPECT_EQ(hd30.encoded().dump(),
              R"({"resolution":{"width":1920,"height":1080},"rate":{"milliFPS":30000}})");
    const auto back = VideoMode::decoded(hd30.encoded());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, hd30);

    // The lowest and highest 32-bit values must survive the round trip; the decoder takes negative
    // sizes too.
    const VideoResolution extremes{-2147483647 - 1, 2147483647};
    const auto read = VideoResolution::decoded(extremes.encoded());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, extremes);
}

TEST(VideoModeTest, DecodingFailsOnAnyBadField) {
    const struct {
        const char* text;
        DecodingError::Kind kind;
        const char* codingPath;
    } cases[] = {
        {R"({"rate":{"milliFPS":30000}})", DecodingError::Kind::keyNotFound, "resolution"},
        {R"({"resolution":{"width":1920,"height":1080}})", DecodingError::Kind::keyNotFound,
         "rate"},
        {R"({"resolution":[1920,1080],"rate":{"milliFPS":30000}})",
         DecodingError::Kind::typeMismatch, "resolution"},
        {R"({"resolution":{"width":1920},"rate":{"milliFPS":30000}})",
         DecodingError::Kind::keyNotFound, "resolution.height"},
        {R"({"resolution":{"width":4294967296,"height":1080},"rate":{"milliFPS":30000}})",
         DecodingError::Kind::dataCorrupted, "resolution.width"},
        {R"({"resolution":{"width":2147483648,"height":1080},"rate":{"milliFPS":30000}})",
         DecodingError::Kind::dataCorrupted, "resolution.width"},
        {R"({"resolution":{"width":1920,"height":-2147483649},"rate":{"milliFPS":30000}})",
         DecodingError::Kind::dataCorrupted, "resolution.height"},
        {R"({"resolution":{"width":1920.5,"height":1080},"rate":{"milliFPS":30000}})",
         DecodingError::Kind::typeMismatch, "resolution.width"},
        {R"({"resolution":{"width":true,"height":1080},"rate":{"milliFPS":30000}})",
         DecodingError::Kind::typeMismatch, "resolution.width"},
        {R"({"resolution":{"width":1920,"height":1080},"rate":{}})",
         DecodingError::Kind::keyNotFound, "rate.milliFPS"},
        {R"("1:0:1920:1080:30000")", DecodingError::Kind::typeMismatch, ""},
    };
    // 4294967296 would narrow to 0 and 2147483648 to a negative width, hence dataCorrupted instead
    // of a wrong size. A document that is no object at all fails with an empty path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = VideoMode::decoded(Json::parse(c.text));
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_EQ(decoded.error().codingPath, c.codingPath);
    }
}

}  // namespace

}  // namespace holvane
