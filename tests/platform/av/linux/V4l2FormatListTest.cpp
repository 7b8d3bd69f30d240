/*
 * Checks how a V4L2 driver's answers become capture formats and, from those, a catalogue of modes.
 * The tests hand pixel formats, sizes and frame intervals to V4l2FormatList::from, then read its
 * entries or pass its formats() to VideoModes::build. One compares the whole result with the
 * simulated camera's; the others cover interval arithmetic, pixel format mapping, implausible
 * answers and an empty list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "extension/source/VideoModes.h"
#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/UvcFraction.h"
#include "platform/av/linux/V4l2FormatList.h"
#include "platform/av/sim/SimulatedBrio.h"

namespace {

using av::V4l2FormatList;

TEST(UvcFraction, ReducesIntervalsAsTheDriverReportsThem) {
    struct Case {
        uint32_t units;
        uint32_t numerator;
        uint32_t denominator;
    };
    // 333333 / 10000000 does not reduce exactly to 1/30, so the expected fractions are near
    // values. The way back has to cut off, not round: 10000000 / 24 is 416666.67 and must return
    // 416666.
    for (const Case c : {Case{333333, 1, 30}, Case{416666, 1, 24}, Case{1333333, 2, 15},
                         Case{166666, 1, 60}, Case{83333, 1, 120}, Case{2000000, 1, 5}}) {
        const auto fraction = av::UvcFraction::ofInterval(c.units);
        EXPECT_EQ(fraction.numerator, c.numerator) << c.units;
        EXPECT_EQ(fraction.denominator, c.denominator) << c.units;
        // And back: the driver's fraction gives the camera's own number of 100 ns units.
        const auto duration = V4l2FormatList::durationOf(fraction);
        ASSERT_TRUE(duration.has_value());
        EXPECT_EQ(duration->value, c.units);
        EXPECT_EQ(duration->timescale, 10'000'000);
    }
}

// The list a real BRIO reports through V4L2 is the list the simulated BRIO has: same order,
// sizes, pixel formats and frame durations, and so the same catalogue of modes.
TEST(V4l2FormatList, TheBriosDriverAnswersGiveTheSimulatedBriosFormats) {
    const auto list = V4l2FormatList::from(av::FakeBrio::brioFormats());
    const auto v4l2 = list.formats();
    const auto simulated = av::SimulatedBrio::formats();
    // The fixed count stops two equally short lists from passing, and the size check after it
    // keeps the index into `simulated` in range.
    ASSERT_EQ(v4l2.size(), 43u);
    ASSERT_EQ(v4l2.size(), simulated.size());
    for (std::size_t index = 0; index < v4l2.size(); ++index) {
        EXPECT_EQ(v4l2[index]->formatDescription(), simulated[index]->formatDescription())
            << "format " << index;
        const auto& ranges = v4l2[index]->videoSupportedFrameRateRanges();
        const auto& expected = simulated[index]->videoSupportedFrameRateRanges();
        ASSERT_EQ(ranges.size(), expected.size()) << "format " << index;
        for (std::size_t range = 0; range < ranges.size(); ++range) {
            EXPECT_EQ(ranges[range].minFrameDuration, expected[range].minFrameDuration);
            EXPECT_EQ(ranges[range].maxFrameDuration, expected[range].maxFrameDuration);
            // The data file writes the top rate to seven digits; the durations are exact.
            EXPECT_NEAR(ranges[range].maxFrameRate, expected[range].maxFrameRate, 1e-5);
        }
    }
    const auto fromV4l2 = holvane::VideoModes::build(v4l2);
    const auto fromSimulation = holvane::VideoModes::build(simulated);
    ASSERT_TRUE(fromV4l2.has_value());
    ASSERT_TRUE(fromSimulation.has_value());
    EXPECT_EQ(fromV4l2->timings, fromSimulation->timings);
    EXPECT_TRUE(fromV4l2->timing({{1920, 1080}, {30000}}).has_value());
}

TEST(V4l2FormatList, MapsPixelFormatsAndLeavesOthersOut) {
    EXPECT_EQ(V4l2FormatList::subtypeOf(V4L2_PIX_FMT_NV12), cm::fourCC("420v"));
    EXPECT_EQ(V4l2FormatList::subtypeOf(V4L2_PIX_FMT_YUYV), cm::fourCC("yuvs"));
    EXPECT_EQ(V4l2FormatList::subtypeOf(V4L2_PIX_FMT_MJPEG), cm::fourCC("dmb1"));
    // The next test shows the same for a whole answer: its H.264 size, though well formed, gets no
    // entry.
    EXPECT_EQ(V4l2FormatList::subtypeOf(V4L2_PIX_FMT_H264), std::nullopt);
}

TEST(V4l2FormatList, DropsWhatNoCameraMeans) {
    const v4l2_fract thirty{1, 30};
    // Of the six YUYV sizes four stay; 65535 × 65535 and 0 × 480 go. A size whose intervals are
    // all rejected stays without a frame rate range, as 1280 × 720 does: 100000 s is too long, and
    // a hundred-millionth of a second is a tenth of one 100 ns unit.
    const std::vector<av::V4l2PixelFormat> answers = {
        {V4L2_PIX_FMT_YUYV,
         {
             {640, 480, {{{0, 0}, {0, 0}}, {{1, 0}, {1, 0}}, {{0, 30}, {0, 30}}, {thirty, thirty}}},
             {65535, 65535, {{thirty, thirty}}},
             {0, 480, {{thirty, thirty}}},
             {1280, 720, {{{100000, 1}, {100000, 1}}, {{1, 100000000}, {1, 100000000}}}},
             {1920, 1080, {{{1, 60}, {1, 5}}}},  // stepwise: one ranged entry
             {800, 600, {{{1, 5}, {1, 60}}}},    // a span backwards
         }},
        {V4L2_PIX_FMT_H264, {{1920, 1080, {{thirty, thirty}}}}},
    };
    const auto list = V4l2FormatList::from(answers);
    ASSERT_EQ(list.entries.size(), 4u);
    // A zero in the numerator, the denominator or both disqualifies an interval, so 1/30 alone is
    // left of the four.
    const auto& vga = list.entries[0].format->videoSupportedFrameRateRanges();
    ASSERT_EQ(vga.size(), 1u);
    EXPECT_EQ(vga[0].minFrameDuration, cm::Time::make(333333, 10'000'000));
    EXPECT_TRUE(list.entries[1].format->videoSupportedFrameRateRanges().empty());  // 1280 × 720
    // The pair is read as shortest, then longest duration: 1/60 s becomes 166666 units and 1/5 s
    // becomes 2000000. The same two swapped leave 800 × 600 with no range.
    const auto& ranged = list.entries[2].format->videoSupportedFrameRateRanges();
    ASSERT_EQ(ranged.size(), 1u);
    EXPECT_EQ(ranged[0].minFrameDuration, cm::Time::make(166666, 10'000'000));
    EXPECT_EQ(ranged[0].maxFrameDuration, cm::Time::make(2000000, 10'000'000));
    EXPECT_TRUE(list.entries[3].format->videoSupportedFrameRateRanges().empty());  // 800 × 600
    EXPECT_EQ(list.find(V4L2_PIX_FMT_YUYV, 65535, 65535), nullptr);
}

TEST(V4l2FormatList, ADriverThatListsNothingGivesNoCatalogue) {
    const auto list = V4l2FormatList::from({});
    EXPECT_TRUE(list.entries.empty());
    // The empty list comes back from build as an error with a text for the user, not as a
    // catalogue without modes.
    const auto catalogue = holvane::VideoModes::build(list.formats());
    ASSERT_FALSE(catalogue.has_value());
    EXPECT_EQ(catalogue.error().description(),
              "The BRIO didn\u2019t report any video formats. Reconnect it and try again.");
}

}  // namespace
