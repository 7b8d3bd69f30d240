/*
 * Tests the camera's stream, first on its own and then through the simulated host. A stream is
 * made for one output and stays fixed to it: it offers a single format, reports one frame duration
 * as both current and maximum, and accepts a write only when the write asks for what it already
 * has. The duration comes from the rate in thousandths of a frame per second, as 1000 over that
 * rate. Streams made directly here have no owner, so they can answer properties but cannot start;
 * the last test uses the fixture's camera instead.
 */
#include "extension/core/CameraStream.h"

#include <gtest/gtest.h>

#include "extension/core/CameraFrames.h"
#include "platform/cm/FourCC.h"
#include "platform/cmio/Stream.h"
#include "tests/extension/core/CameraFixture.h"

namespace holvane {

namespace {

// Held as strings so that they can serve both as members of a property set and as dictionary keys.
const std::string formatIndex(cmio::property::streamActiveFormatIndex);
const std::string frameDuration(cmio::property::streamFrameDuration);
const std::string maxFrameDuration(cmio::property::streamMaxFrameDuration);

// A failed make is recorded as a test failure and gives a null pointer.
std::shared_ptr<CameraStream> streamFor(int64_t milliFPS) {
    auto made = CameraStream::make(outputOf(0, 1920, 1080, milliFPS));
    EXPECT_TRUE(made);
    return made.value_or(nullptr);
}

// Sets every field exactly as given, so a case can hold a time with a zero timescale, a negative
// value or an epoch other than 0.
cm::Time rawTime(int64_t value, int32_t timescale, uint32_t flags, int64_t epoch) {
    cm::Time time;
    time.value = value;
    time.timescale = timescale;
    time.flags = flags;
    time.epoch = epoch;
    return time;
}

// A state that holds a value but no attributes, unlike a default PropertyState, which the cases
// below use for a missing value.
cmio::PropertyState stateOf(cmio::PropertyValue value) {
    return {std::move(value), std::nullopt};
}

// The stream is asked on the main queue, so even a test that asks it directly needs a
// dispatcher: the test body runs on the virtual main queue.
class CameraStreamTest : public ::testing::Test {
  private:
    SimulatedEnvironment environment_;
};

TEST_F(CameraStreamTest, OffersExactlyOneFixedFormatOfItsOutput) {
    for (int64_t milliFPS : {30000, 29970, 120000}) {
        SCOPED_TRACE(milliFPS);
        auto stream = CameraStream::make(outputOf(9, 1280, 720, milliFPS));
        ASSERT_TRUE(stream);
        auto formats = (*stream)->formats();
        ASSERT_EQ(formats.size(), 1u);
        const auto& format = formats[0];
        EXPECT_EQ(format.formatDescription().mediaSubType(), cm::pixelFormat420v);
        EXPECT_EQ(format.formatDescription().dimensions().width, 1280);
        EXPECT_EQ(format.formatDescription().dimensions().height, 720);
        // At 30000 the duration is 1000/30000, which is 1/30 s; at 29970 it is 1000/29970, about
        // 33.367 ms. Minimum and maximum are the same, so the format leaves a client no other rate
        // to choose, and no separate list of durations is given.
        auto expected = cm::Time::make(1000, static_cast<int32_t>(milliFPS));
        EXPECT_TRUE(cm::identical(format.minFrameDuration(), expected));
        EXPECT_TRUE(cm::identical(format.maxFrameDuration(), expected));
        EXPECT_FALSE(format.validFrameDurations());
    }
}

TEST_F(CameraStreamTest, BuildsItsFrameworkStreamAndFramesForItsOutput) {
    auto stream = CameraStream::make(outputOf(9, 1280, 720, 60000));
    ASSERT_TRUE(stream);
    const auto& framework = (*stream)->stream();
    ASSERT_NE(framework, nullptr);
    EXPECT_EQ(framework->localizedName(), "Holvane Video");
    EXPECT_EQ(framework->streamID(), CameraStream::streamID);
    EXPECT_EQ(framework->direction(), cmio::Stream::Direction::source);
    EXPECT_EQ(framework->clockType(), cmio::Stream::ClockType::hostTime);
    // The framework stream refers back to the camera stream as its source, and the frames object
    // below must hold this same framework stream, not a second one.
    EXPECT_EQ(framework->source(), *stream);
    ASSERT_NE((*stream)->frames(), nullptr);
    EXPECT_EQ((*stream)->frames()->stream(), framework);
    EXPECT_EQ((*stream)->frames()->output(), outputOf(9, 1280, 720, 60000));

    auto other = CameraStream::make(outputOf(0, 640, 480, 30000));
    ASSERT_TRUE(other);
    // The identifier belongs to the stream and not to its output: a different size, rate and
    // location leave it unchanged.
    EXPECT_EQ((*other)->stream()->streamID(), framework->streamID());
}

TEST_F(CameraStreamTest, AnOutputWithoutAFormatDescriptionBuildsNoStream) {
    // The output struct itself accepts a zero width or a negative height, so make has to report
    // the size as an error instead of returning a stream without a format.
    EXPECT_EQ(CameraStream::make(outputOf(0, 0, 1080, 30000)).error(),
              CameraError::unsupportedFormat);
    EXPECT_EQ(CameraStream::make(outputOf(0, 1920, -2, 30000)).error(),
              CameraError::unsupportedFormat);
}

TEST_F(CameraStreamTest, AnswersTheAskedPropertiesWithItsOwnValues) {
    for (int64_t milliFPS : {30000, 29970}) {
        SCOPED_TRACE(milliFPS);
        auto stream = streamFor(milliFPS);
        // Only one format exists, so the active index is 0 whatever the rate.
        auto all = stream->streamProperties({formatIndex, frameDuration, maxFrameDuration});
        ASSERT_TRUE(all);
        EXPECT_EQ(all->activeFormatIndex(), 0u);
        auto expected = cm::Time::make(1000, static_cast<int32_t>(milliFPS));
        EXPECT_TRUE(cm::identical(*all->frameDuration(), expected));
        EXPECT_TRUE(cm::identical(*all->maxFrameDuration(), expected));
        EXPECT_EQ(all->propertiesDictionary().size(), 3u);

        // A name the stream doesn't know is left out without an error, and the size check proves
        // that nothing unasked for is added. An empty request therefore gives an empty dictionary.
        auto some = stream->streamProperties({maxFrameDuration, "4cc_nope_glob_0000"});
        ASSERT_TRUE(some);
        EXPECT_EQ(some->propertiesDictionary().size(), 1u);
        EXPECT_TRUE(some->maxFrameDuration());
        EXPECT_TRUE(stream->streamProperties({})->propertiesDictionary().empty());
    }
    EXPECT_EQ(streamFor(30000)->availableProperties(),
              (cmio::PropertySet{formatIndex, frameDuration, maxFrameDuration}));
}

// A write can't change the stream; it can only agree with it. One mismatch refuses the whole
// write, even beside a matching value, while unknown names and an empty write pass.
TEST_F(CameraStreamTest, WritesOnlyPassWhenTheyAskForWhatTheStreamAlreadyIs) {
    struct Case {
        const char* name;
        int64_t milliFPS;
        cmio::PropertiesDictionary written;
        bool accepted;
    };
    const auto valid = cm::Time::valid;
    // Durations are compared as rates, not field by field: 1/30, 2/60 and 1000/30000 all fit
    // 30000. 1001/30000 s is about 29970.03 thousandths of a frame per second, so it fits 29970
    // though it isn't exactly 1000/29970, while 1/30 does not. Malformed times are refused even
    // where the quotient looks right, as with -1/-30 or 1/30 in epoch 1. A value of the wrong type
    // or a missing value is refused too, so the text "0" is no format index.
    const Case cases[] = {
        {"1/30 on 30000", 30000, {{frameDuration, stateOf(cm::Time::make(1, 30))}}, true},
        {"1000/30000 on 30000",
         30000,
         {{frameDuration, stateOf(cm::Time::make(1000, 30000))}},
         true},
        {"1/60 on 30000", 30000, {{frameDuration, stateOf(cm::Time::make(1, 60))}}, false},
        {"max 1/60 on 30000", 30000, {{maxFrameDuration, stateOf(cm::Time::make(1, 60))}}, false},
        {"max 1/30 and frame 1/60",
         30000,
         {{maxFrameDuration, stateOf(cm::Time::make(1, 30))},
          {frameDuration, stateOf(cm::Time::make(1, 60))}},
         false},
        {"1001/30000 on 29970",
         29970,
         {{frameDuration, stateOf(cm::Time::make(1001, 30000))}},
         true},
        {"max 1001/30000 on 29970",
         29970,
         {{maxFrameDuration, stateOf(cm::Time::make(1001, 30000))}},
         true},
        {"1/30 on 29970", 29970, {{frameDuration, stateOf(cm::Time::make(1, 30))}}, false},
        {"1001/30000 on 30000",
         30000,
         {{frameDuration, stateOf(cm::Time::make(1001, 30000))}},
         false},
        {"epoch 1", 30000, {{frameDuration, stateOf(rawTime(1, 30, valid, 1))}}, false},
        {"invalid", 30000, {{frameDuration, stateOf(cm::Time::invalid())}}, false},
        {"indefinite", 30000, {{frameDuration, stateOf(cm::Time::indefiniteTime())}}, false},
        {"positive infinity",
         30000,
         {{frameDuration, stateOf(cm::Time::positiveInfinityTime())}},
         false},
        {"zero value", 30000, {{frameDuration, stateOf(rawTime(0, 30, valid, 0))}}, false},
        {"negative value", 30000, {{frameDuration, stateOf(rawTime(-1, 30, valid, 0))}}, false},
        {"zero timescale", 30000, {{frameDuration, stateOf(rawTime(1, 0, valid, 0))}}, false},
        {"negative timescale",
         30000,
         {{maxFrameDuration, stateOf(rawTime(-1, -30, valid, 0))}},
         false},
        {"a number for a duration", 30000, {{frameDuration, stateOf(int64_t{30})}}, false},
        {"no value for a duration", 30000, {{maxFrameDuration, cmio::PropertyState{}}}, false},
        {"format index 0", 30000, {{formatIndex, stateOf(int64_t{0})}}, true},
        {"format index 1", 30000, {{formatIndex, stateOf(int64_t{1})}}, false},
        {"format index -1", 30000, {{formatIndex, stateOf(int64_t{-1})}}, false},
        {"format index as text", 30000, {{formatIndex, stateOf(std::string("0"))}}, false},
        {"format index without value", 30000, {{formatIndex, cmio::PropertyState{}}}, false},
        {"all three matching",
         30000,
         {{formatIndex, stateOf(int64_t{0})},
          {frameDuration, stateOf(cm::Time::make(1, 30))},
          {maxFrameDuration, stateOf(cm::Time::make(2, 60))}},
         true},
        {"none of the three", 30000, {{"4cc_nope_glob_0000", stateOf(std::string("x"))}}, true},
        {"nothing at all", 30000, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each case, so no earlier write can affect the outcome.
        auto stream = streamFor(c.milliFPS);
        auto result = stream->setStreamProperties(cmio::StreamProperties(c.written));
        if (c.accepted) {
            EXPECT_TRUE(result);
        } else {
            EXPECT_EQ(result.error(), frameworkError(CameraError::unsupportedFormat));
        }
        // Read back after accepted and refused writes alike. An accepted 1001/30000 must not
        // replace the stream's own 1000/29970, nor 1/30 its 1000/30000.
        auto read = stream->streamProperties({frameDuration, maxFrameDuration});
        auto own = cm::Time::make(1000, static_cast<int32_t>(c.milliFPS));
        EXPECT_TRUE(cm::identical(*read->frameDuration(), own));
        EXPECT_TRUE(cm::identical(*read->maxFrameDuration(), own));
    }
}

// The streams in this test are made without a device. Authorization and starting need one, so they
// fail, with inactiveStream as the start error. Stopping still succeeds, because there is nothing
// to stop.
TEST_F(CameraStreamTest, AStreamWithoutAnOwnerRefusesToStartAndIgnoresStops) {
    auto stream = streamFor(30000);
    EXPECT_FALSE(stream->authorizedToStartStream(cmio::Client{"a", 1, "a"}));
    EXPECT_EQ(stream->startStream().error(), frameworkError(CameraError::inactiveStream));
    EXPECT_TRUE(stream->stopStream());
}

using CameraStreamHostTest = CameraFixture;

TEST_F(CameraStreamHostTest, AClientReadsTheStreamAndItsRefusalCarriesTheCameraErrorCode) {
    std::optional<std::expected<cmio::PropertiesDictionary, cmio::Error>> read;
    // Both requests are queued before the single run() below, which has to deliver both replies.
    host->streamProperties(frameworkStream(), {frameDuration},
                           [&](auto answer) { read.emplace(answer); });
    std::optional<std::expected<void, cmio::Error>> written;
    host->setStreamProperties(frameworkStream(), {{frameDuration, stateOf(cm::Time::make(1, 60))}},
                              [&](auto answer) { written.emplace(answer); });
    run();
    ASSERT_TRUE(read && *read);
    // The stream reports 1000/30000; equality goes by the length of time, so it matches 1/30.
    EXPECT_EQ(cmio::StreamProperties(**read).frameDuration(), cm::Time::make(1, 30));
    ASSERT_TRUE(written);
    // The client sees a domain and a number rather than the enum, so both are spelled out here:
    // the refused 1/60 arrives as code 1, which is unsupportedFormat. Renumbering CameraError
    // would change what clients receive.
    EXPECT_EQ(written->error(), (cmio::Error{"local_holvane_mac_camera_extension.CameraError", 1}));
}

}  // namespace

}  // namespace holvane
