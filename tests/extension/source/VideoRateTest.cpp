/*
 * Checks the conversion between a rate in thousandths of a frame per second and a frame duration,
 * in both directions, along with the rate's label, ordering, hash and JSON form. The duration
 * tests fix the limits: a rate read from a duration lies between 1 and 1000000 or is absent.
 * Coding and comparison, by contrast, accept the full 64-bit range, so a decoded rate may be one
 * that has no valid duration.
 */
#include "extension/source/VideoRate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

namespace holvane {

namespace {

using cm::Time;

// The fraction stays unreduced, 1000/30000 and not 1/30, which identical() would tell apart. The
// rate becomes the timescale, so it has to be positive and fit in 32 bits; otherwise the time is
// invalid.
TEST(VideoRateTest, FrameDurationIsAThousandOverTheRate) {
    EXPECT_TRUE(identical(VideoRate{30000}.frameDuration(), Time::make(1000, 30000)));
    EXPECT_TRUE(identical(VideoRate{29970}.frameDuration(), Time::make(1000, 29970)));
    EXPECT_TRUE(identical(VideoRate{2147483647}.frameDuration(), Time::make(1000, 2147483647)));
    EXPECT_FALSE(VideoRate{0}.frameDuration().isValid());
    EXPECT_FALSE(VideoRate{-30000}.frameDuration().isValid());
    // Would wrap to timescale 1 if narrowed to 32 bits.
    EXPECT_FALSE(VideoRate{(int64_t{1} << 32) + 1}.frameDuration().isValid());
}

// The rate is 1000 × timescale / value, rounded to the nearest whole number: 1001/30000 s gives
// 29970.03, so 29970. Near the lower limit 1999 s gives 0.5003 and becomes 1, while 2001 s gives
// 0.4998, becomes 0 and therefore yields no rate.
TEST(VideoRateTest, FromFrameDurationRoundsAndLimits) {
    Time epochOne = Time::make(1, 30);
    epochOne.epoch = 1;
    const struct {
        const char* name;
        Time duration;
        std::optional<int64_t> milliFPS;
    } cases[] = {
        {"1/30 s", Time::make(1, 30), 30000},
        {"1001/30000 s", Time::make(1001, 30000), 29970},
        {"1001/24000 s", Time::make(1001, 24000), 23976},
        {"1001/60000 s", Time::make(1001, 60000), 59940},
        {"2/15 s", Time::make(2, 15), 7500},
        {"1/240 s", Time::make(1, 240), 240000},
        {"2 s", Time::make(2, 1), 500},
        {"UVC 30 fps", Time::make(333333, 10000000), 30000},
        {"1/1000 s: upper limit", Time::make(1, 1000), 1000000},
        {"1/1001 s: above the limit", Time::make(1, 1001), std::nullopt},
        {"1/2000 s: above the limit", Time::make(1, 2000), std::nullopt},
        {"1000 s: lower limit", Time::make(1000, 1), 1},
        {"2001 s rounds to 0", Time::make(2001, 1), std::nullopt},
        {"1999 s rounds half up to 1", Time::make(1999, 1), 1},
        // 1000 × 2^31 - 1 needs 64 bits before dividing.
        {"largest timescale", Time::make(int64_t{1} << 32, 2147483647), 500},
        {"epoch 1", epochOne, std::nullopt},
        {"zero", Time::make(0, 30), std::nullopt},
        {"negative", Time::make(-1, 30), std::nullopt},
        {"zero timescale", Time{1, 0, Time::valid, 0}, std::nullopt},
        {"invalid", Time::invalid(), std::nullopt},
        {"positive infinity", Time::positiveInfinityTime(), std::nullopt},
        {"indefinite", Time::indefiniteTime(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rate = VideoRate::fromFrameDuration(c.duration);
        // Presence is asserted first, so that the expected value is only dereferenced when both
        // sides have one.
        ASSERT_EQ(rate.has_value(), c.milliFPS.has_value());
        if (rate) {
            EXPECT_EQ(rate->milliFPS, *c.milliFPS);
        }
    }
}

// For 23976 the duration is 1000/23976 s, and 1000 × 23976 / 1000 gives 23976 again. Mismatches
// are counted and only the first is kept, so a broken conversion reports one line instead of up to
// a million.
TEST(VideoRateTest, FromFrameDurationInvertsFrameDurationOverTheWholeRange) {
    int64_t mismatches = 0;
    int64_t first = 0;
    for (int64_t milliFPS = 1; milliFPS <= 1000000; ++milliFPS) {
        const auto back = VideoRate::fromFrameDuration(VideoRate{milliFPS}.frameDuration());
        if (!back || back->milliFPS != milliFPS) {
            if (mismatches++ == 0) {
                first = milliFPS;
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "first at " << first;
}

// The locales are built by hand, decimal separator first and grouping separator second, so the
// result doesn't depend on the machine. The cases hold references to them, so both must outlive
// the table.
TEST(VideoRateTest, LabelShowsUpToThreeFractionDigitsWithoutGrouping) {
    const foundation::Locale english{".", ","};
    const foundation::Locale comma{",", "."};
    const struct {
        int64_t milliFPS;
        const foundation::Locale& locale;
        std::string expected;
    } cases[] = {
        {30000, english, "30 fps"},       {29970, english, "29.97 fps"},
        {23976, english, "23.976 fps"},   {7500, english, "7.5 fps"},
        {1000000, english, "1000 fps"},   {1000000, comma, "1000 fps"},
        {29970, comma, "29,97 fps"},      {1, english, "0.001 fps"},
        {120001, english, "120.001 fps"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoRate{c.milliFPS}.label(c.locale), c.expected);
    }
}

// Only equal rates are required to have equal hashes. Unequal ones are not compared by hash, since
// a collision would be legal.
TEST(VideoRateTest, OrderAndHashFollowMilliFPS) {
    EXPECT_LT(VideoRate{29970}, VideoRate{30000});
    EXPECT_GE(VideoRate{30000}, VideoRate{30000});
    EXPECT_GT(VideoRate{-1}, VideoRate{std::numeric_limits<int64_t>::min()});
    EXPECT_NE(VideoRate{29970}, VideoRate{30000});
    EXPECT_EQ(std::hash<VideoRate>()(VideoRate{30000}), std::hash<VideoRate>()(VideoRate{30000}));
    std::unordered_set<VideoRate> rates{VideoRate{30000}, VideoRate{29970}, VideoRate{30000}};
    EXPECT_EQ(rates.size(), 2u);
}

// A missing key, a null and a wrong type are three different errors. 30000.0 is refused although
// it is whole, because it is written as a floating-point number. 9223372036854775808 is one above
// the signed 64-bit maximum, and 18446744073709551615 would wrap to -1, so both count as corrupted
// data.
TEST(VideoRateTest, KeyedCodingRoundTripsAndFailsExactly) {
    using Json = nlohmann::ordered_json;
    EXPECT_EQ(VideoRate{29970}.encoded().dump(), R"({"milliFPS":29970})");
    const auto read = VideoRate::decoded(VideoRate{std::numeric_limits<int64_t>::min()}.encoded());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->milliFPS, std::numeric_limits<int64_t>::min());

    const struct {
        const char* text;
        DecodingError::Kind kind;
    } failures[] = {
        {R"({})", DecodingError::Kind::keyNotFound},
        {R"({"milliFPS": null})", DecodingError::Kind::valueNotFound},
        {R"({"milliFPS": "30000"})", DecodingError::Kind::typeMismatch},
        {R"({"milliFPS": 30000.0})", DecodingError::Kind::typeMismatch},
        {R"({"milliFPS": 29.97})", DecodingError::Kind::typeMismatch},
        {R"({"milliFPS": 9223372036854775808})", DecodingError::Kind::dataCorrupted},
        {R"({"milliFPS": 18446744073709551615})", DecodingError::Kind::dataCorrupted},
        {R"([30000])", DecodingError::Kind::typeMismatch},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.text);
        const auto decoded = VideoRate::decoded(Json::parse(c.text));
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, c.kind);
    }
}

}  // namespace

}  // namespace holvane
