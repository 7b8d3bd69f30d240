/*
 * Checks how a camera's format list becomes a table from video mode to timing, where a timing
 * holds the format's index, the frame duration and whether the format is a preferred one. The
 * first tests call add() with a single duration range to see which rates it yields and which
 * duration is kept when two round to the same rate. The later ones call build() on whole lists,
 * where several formats compete for one mode. The last test runs the embedded BRIO list and checks
 * both general rules and particular picks.
 */
#include "extension/source/VideoModes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/sim/BrioFormatList.h"
#include "platform/cm/FourCC.h"

namespace holvane {

namespace {

using cm::Time;
using Formats = std::vector<std::shared_ptr<av::CaptureDeviceFormat>>;

// Serves as the non-preferred subtype in the cases below; 420v and 420f are the preferred ones.
constexpr cm::FourCC yuvs = cm::fourCC("yuvs");

// The shortest duration gives the highest rate, so the third field comes from the minimum: 1/30 s
// to 1/5 s gives 30.
av::FrameRateRange range(Time minimum, Time maximum) {
    return av::FrameRateRange{minimum, maximum, 1.0 / minimum.seconds()};
}

av::FrameRateRange fixed(Time duration) {
    return range(duration, duration);
}

// The description is dereferenced unchecked, so the subtype and size must be ones that its
// create() accepts.
std::shared_ptr<av::CaptureDeviceFormat> format(cm::FourCC subtype, int32_t width, int32_t height,
                                                std::vector<av::FrameRateRange> ranges) {
    return av::CaptureDeviceFormat::create(
        *cm::VideoFormatDescription::create(subtype, width, height), std::move(ranges));
}

// Sorted so that the expected lists don't depend on the order in which timings is iterated.
std::vector<int64_t> rates(const VideoModes& modes, VideoResolution resolution) {
    std::vector<int64_t> found;
    for (const auto& [mode, timing] : modes.timings) {
        if (mode.resolution == resolution) {
            found.push_back(mode.rate.milliFPS);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

const VideoResolution hd{1920, 1080};

VideoMode mode(VideoResolution resolution, int64_t milliFPS) {
    return VideoMode{resolution, VideoRate{milliFPS}};
}

// The order is pinned entry by entry: whole rates ascending, then the fractional ones from 7500
// on. The size is asserted first because the loop indexes the table by the length of the expected
// list.
TEST(VideoModesTest, CommonDurationsGiveTheirRatesInTableOrder) {
    const int64_t expected[] = {5000,   10000, 15000, 20000, 24000,  25000,  30000,
                                48000,  50000, 60000, 90000, 100000, 120000, 144000,
                                240000, 7500,  23976, 29970, 59940};
    ASSERT_EQ(VideoModes::commonFrameDurations.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(VideoRate::fromFrameDuration(VideoModes::commonFrameDurations[i]),
                  VideoRate{expected[i]});
    }
}

// The ends of a range count even when they are not common rates: 1000 in the fourth case comes
// only from the 1 s maximum. One unusable end discards the whole range. With 1/2000 s to 1/5 s,
// the minimum would be 2000000, above the limit of 1000000, so not even 5000 is added; 2001 s
// rounds to 0 and has the same effect.
TEST(VideoModesTest, RangeAddsItsEndsAndTheCommonRatesInside) {
    const struct {
        const char* name;
        Time minimum, maximum;
        std::vector<int64_t> rates;
    } cases[] = {
        {"fixed 1/30 s", Time::make(1, 30), Time::make(1, 30), {30000}},
        {"fixed 29.97", Time::make(1001, 30000), Time::make(1001, 30000), {29970}},
        {"1/30 s to 1/5 s",
         Time::make(1, 30),
         Time::make(1, 5),
         {5000, 7500, 10000, 15000, 20000, 23976, 24000, 25000, 29970, 30000}},
        {"1/30 s to 1 s",
         Time::make(1, 30),
         Time::make(1, 1),
         {1000, 5000, 7500, 10000, 15000, 20000, 23976, 24000, 25000, 29970, 30000}},
        {"both ends inclusive", Time::make(1, 60), Time::make(1001, 60000), {59940, 60000}},
        {"minimum above 1000 fps", Time::make(1, 2000), Time::make(1, 5), {}},
        {"maximum below 1 fps", Time::make(1, 30), Time::make(2001, 1), {}},
        {"minimum longer than maximum", Time::make(1, 5), Time::make(1, 30), {}},
        {"invalid minimum", Time::invalid(), Time::make(1, 30), {}},
        {"infinite maximum", Time::make(1, 30), Time::positiveInfinityTime(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoModes modes;
        modes.add(hd, 2, c.minimum, c.maximum, false);
        EXPECT_EQ(rates(modes, hd), c.rates);
        // Each stored duration must round back to the rate it is filed under, and carry the format
        // index handed to add().
        for (const auto& [key, timing] : modes.timings) {
            EXPECT_EQ(timing.formatIndex, 2);
            EXPECT_EQ(VideoRate::fromFrameDuration(timing.duration), key.rate);
        }
    }
}

// The same range gives ten rates for a real size, as the table above shows, so the empty result is
// due to the size alone. Being preferred doesn't help.
TEST(VideoModesTest, SizeWithoutPixelsAddsNothing) {
    for (const VideoResolution size :
         {VideoResolution{0, 1080}, VideoResolution{1920, 0}, VideoResolution{-1920, 1080}}) {
        VideoModes modes;
        modes.add(size, 0, Time::make(1, 30), Time::make(1, 5), true);
        EXPECT_TRUE(modes.timings.empty());
    }
}

TEST(VideoModesTest, WithinOneRangeTheRangesOwnDurationWins) {
    // 333333/10000000 s and the table's 1/30 s both round to 30000.
    VideoModes modes;
    // 1000 × 10000000 / 333333 is 30000.03, which rounds to 30000, the key that the table's 1/30 s
    // would also take.
    modes.add(hd, 0, Time::make(333333, 10000000), Time::make(1, 5), false);
    const auto timing = modes.timing(mode(hd, 30000));
    ASSERT_TRUE(timing.has_value());
    EXPECT_TRUE(identical(timing->duration, Time::make(333333, 10000000)));
    // The maximum comes before the table too: 1/5 s as given, not the table's entry.
    VideoModes slow;
    // 2000000/10000000 s and 1/5 s are equal as times, so only identical(), which looks at how the
    // time is written, can tell which of them was stored.
    slow.add(hd, 0, Time::make(1, 30), Time::make(2000000, 10000000), false);
    EXPECT_TRUE(identical(slow.timing(mode(hd, 5000))->duration, Time::make(2000000, 10000000)));
    // The minimum comes before the maximum when both round to the same rate.
    VideoModes close;
    close.add(hd, 0, Time::make(333333, 10000000), Time::make(1, 30), false);
    EXPECT_EQ(rates(close, hd), std::vector<int64_t>{30000});
    EXPECT_TRUE(identical(close.timing(mode(hd, 30000))->duration, Time::make(333333, 10000000)));
}

// VideoRate::fromFrameDuration() gives no rate for a duration in epoch 1, so a stored duration has
// to be in epoch 0 to match its key. The lookup is exact as well: 29970 isn't answered with the
// neighbouring 30000.
TEST(VideoModesTest, StoredDurationIsInEpochZero) {
    VideoModes modes;
    modes.add(hd, 0, Time::make(1, 30), Time::make(1, 30), false);
    EXPECT_EQ(modes.timing(mode(hd, 30000))->duration.epoch, 0);
    EXPECT_EQ(modes.timing(mode(hd, 29970)), std::nullopt);
}

// Formats compete for a mode in three steps: preferred before non-preferred, then the higher top
// rate of the whole format, then the earlier place in the list. The top rate is not the rate of
// the mode asked for: a 420f format reaching 60 fps takes 1080p at 30 fps from a 420v format that
// stops at 30. With rates -5 and -1 the second format wins; a top rate that started from 0 would
// tie them and pick the first.
TEST(VideoModesTest, PreferredFormatsWinThenHigherTopRateThenListOrder) {
    const Time at30 = Time::make(1, 30);
    const Time at60 = Time::make(1, 60);
    const struct {
        const char* name;
        Formats formats;
        VideoMode mode;
        int64_t formatIndex;
        bool preferred;
    } cases[] = {
        {"a 420v format replaces a faster non-preferred one",
         {format(yuvs, 1920, 1080, {fixed(at60), fixed(at30)}),
          format(yuvs, 1280, 720, {fixed(at30)}), format(yuvs, 640, 480, {fixed(at30)}),
          format(cm::pixelFormat420v, 1920, 1080, {fixed(at30)})},
         mode(hd, 30000),
         3,
         true},
        {"a mode only the non-preferred format offers stays with it",
         {format(yuvs, 1920, 1080, {fixed(at60), fixed(at30)}),
          format(yuvs, 1280, 720, {fixed(at30)}), format(yuvs, 640, 480, {fixed(at30)}),
          format(cm::pixelFormat420v, 1920, 1080, {fixed(at30)})},
         mode(hd, 60000),
         0,
         false},
        {"a non-preferred format never replaces a preferred one",
         {format(cm::pixelFormat420v, 1920, 1080, {fixed(at30)}),
          format(yuvs, 1920, 1080, {fixed(at60), fixed(at30)})},
         mode(hd, 30000),
         0,
         true},
        {"two 420v formats at the same top rate: the earlier",
         {format(yuvs, 640, 480, {fixed(at30)}),
          format(cm::pixelFormat420v, 1920, 1080, {range(at30, Time::make(1, 5))}),
          format(cm::pixelFormat420v, 1920, 1080, {fixed(at30)})},
         mode(hd, 30000),
         1,
         true},
        {"420f and 420v are both preferred: the one sorted first",
         {format(cm::pixelFormat420v, 1920, 1080, {fixed(at30)}),
          format(cm::pixelFormat420f, 1920, 1080, {fixed(at60), fixed(at30)})},
         mode(hd, 30000),
         1,
         true},
        {"non-preferred formats: the higher top rate, whatever the list order",
         {format(yuvs, 1920, 1080, {fixed(at30)}),
          format(cm::fourCC("dmb1"), 1920, 1080, {fixed(at30), fixed(at60)})},
         mode(hd, 30000),
         1,
         false},
        {"rates that are not positive still order the formats",
         {format(yuvs, 1920, 1080, {av::FrameRateRange{at30, at30, -5}}),
          format(yuvs, 1920, 1080, {av::FrameRateRange{at30, at30, -1}})},
         mode(hd, 30000),
         1,
         false},
        {"a format with no ranges changes nothing",
         {format(yuvs, 1920, 1080, {}), format(yuvs, 1920, 1080, {fixed(at30)})},
         mode(hd, 30000),
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected index is the position in the list as given, not in the sorted order, and
        // formats that contribute nothing still count: after a format with no ranges, the next one
        // is index 1.
        const auto modes = VideoModes::build(c.formats);
        ASSERT_TRUE(modes.has_value());
        const auto timing = modes->timing(c.mode);
        ASSERT_TRUE(timing.has_value());
        EXPECT_EQ(timing->formatIndex, c.formatIndex);
        EXPECT_EQ(timing->preferred, c.preferred);
    }
}

// An empty list, a format without ranges, a range with an unusable end and a null entry all end in
// the same failure. An empty table is never returned as a success, and the null entry must be
// passed over without being dereferenced.
TEST(VideoModesTest, NothingToOfferIsAFailure) {
    const Formats cases[] = {
        {},
        {format(yuvs, 1920, 1080, {})},
        {format(yuvs, 1920, 1080, {range(Time::make(1, 2000), Time::make(1, 5))})},
        {nullptr},
    };
    for (const Formats& formats : cases) {
        const auto modes = VideoModes::build(formats);
        ASSERT_FALSE(modes.has_value());
        EXPECT_EQ(modes.error(),
                  VideoSource::Failure::unavailable(
                      "The BRIO didn’t report any video formats. Reconnect it and try again."));
    }
}

// The total of 148 modes guards the embedded list and the selection rules together: a change to
// either can move it.
TEST(VideoModesTest, RealBrioList) {
    const auto list = av::sim::BrioFormatList::embedded();
    const auto modes = VideoModes::build(list.formats);
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->timings.size(), 148u);

    std::set<int64_t> allRates;
    for (const auto& [key, timing] : modes->timings) {
        allRates.insert(key.rate.milliFPS);
        // at() throws on an index outside the list, so a wrong formatIndex stops the test here and
        // doesn't read past the end.
        const av::CaptureDeviceFormat& chosen = *list.formats.at(timing.formatIndex);
        const auto subtype = chosen.formatDescription().mediaSubType();
        EXPECT_EQ(chosen.formatDescription().dimensions().width, key.resolution.width);
        EXPECT_EQ(chosen.formatDescription().dimensions().height, key.resolution.height);
        // Holds in both directions for this list: each 420v pick is marked preferred, and no other
        // subtype is.
        EXPECT_EQ(timing.preferred, subtype == cm::pixelFormat420v);
        EXPECT_EQ(VideoRate::fromFrameDuration(timing.duration), key.rate);
        // Every range of this camera is one fixed rate: the duration is a range's own.
        bool ownDuration = false;
        for (const auto& r : chosen.videoSupportedFrameRateRanges()) {
            ownDuration = ownDuration || identical(r.minFrameDuration, timing.duration);
        }
        EXPECT_TRUE(ownDuration);
    }
    // Ten rates and no more. Since the ranges are fixed, common rates such as 25000 or 29970 must
    // not slip in between them.
    EXPECT_EQ(allRates, (std::set<int64_t>{5000, 7500, 10000, 15000, 20000, 24000, 30000, 60000,
                                           90000, 120000}));

    // The indices are positions in the embedded list, so reordering it changes them even when the
    // choices stay the same.
    const struct {
        VideoMode mode;
        int64_t formatIndex;
    } picks[] = {
        {mode(hd, 30000), 42},  // 420v over the faster MJPEG
        {mode(hd, 60000), 35},  // only MJPEG reaches 60 at this size
        {mode(hd, 5000), 42},
        {mode({640, 480}, 120000), 19},
        {mode({640, 480}, 30000), 39},
        {mode({1280, 720}, 90000), 33},
        {mode({1280, 720}, 24000), 41},
        {mode({640, 360}, 15000), 40},
        {mode({160, 120}, 30000), 1},  // YUY2 before MJPEG at equal top rate
        {mode({800, 448}, 30000), 9},
        {mode({340, 340}, 30000), 17},
        {mode({4096, 2160}, 30000), 38},
    };
    for (const auto& pick : picks) {
        SCOPED_TRACE(testing::Message()
                     << pick.mode.resolution.width << "x" << pick.mode.resolution.height << "@"
                     << pick.mode.rate.milliFPS);
        const auto timing = modes->timing(pick.mode);
        ASSERT_TRUE(timing.has_value());
        EXPECT_EQ(timing->formatIndex, pick.formatIndex);
    }
    // The duration kept is the camera's own 333333/10000000 s and not the table's 1/30 s, although
    // both round to 30000.
    EXPECT_TRUE(identical(modes->timing(mode(hd, 30000))->duration, Time::make(333333, 10000000)));
    // A rate close to an offered one, or a known size at a rate it lacks, finds nothing; there is
    // no nearest match.
    EXPECT_EQ(modes->timing(mode(hd, 29970)), std::nullopt);
    EXPECT_EQ(modes->timing(mode({3840, 2160}, 60000)), std::nullopt);
}

}  // namespace

}  // namespace holvane
