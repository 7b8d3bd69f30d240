/*
 * Follows a camera through VideoSource against a simulated capture system: findDevice() picks it
 * by USB location, configurationFor() turns a mode into a format and two durations, apply() sets
 * them, and isApplied() and verify() compare them with what the camera then runs. The fixture
 * installs the simulated services and records device and session calls in one log, so tests can
 * check the order of calls as well as results. Refusals are compared by kind and exact sentence.
 * The supports() tests need no services and so run outside the fixture.
 */
#include "extension/source/VideoSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/av/CaptureDevice.h"
#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/av/sim/SimulatedEventLog.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/SimulatedEnvironment.h"

namespace holvane {

namespace {

using VideoSource::Configuration;
using VideoSource::Failure;

// 1133 and 2142 are the decimal forms of 046d and 085e, the digits that end the unique identifiers
// below.
const std::string brioModel = "UVC Camera VendorID_1133 ProductID_2142";
// These sentences are compared word for word, so a change of wording in the source has to be
// repeated here.
const std::string noMatch =
    "Couldn\u2019t match this BRIO to a video stream. Check its USB connection.";
const std::string modeGone =
    "That video mode is no longer available. Check the USB connection and refresh the formats.";
const std::string noFormats =
    "The BRIO didn\u2019t report any video formats. Reconnect it and try again.";
const std::string rateGone = "This camera no longer supports that frame rate.";
const std::string automaticRate = "Automatic video frame rate is controlling this device.";

// Written as the simulated camera states them. The spelling matters for brio30: 333333/10000000 s
// is slightly shorter than 1/30 s, and supports() compares times exactly, so 1/30 s would be
// refused by the fixed 30 fps range.
const cm::Time brio30 = cm::Time::make(333333, 10000000);
const cm::Time brio5 = cm::Time::make(2000000, 10000000);

VideoMode mode(int32_t width, int32_t height, int64_t milliFPS) {
    return VideoMode{VideoResolution{width, height}, VideoRate{milliFPS}};
}

// Rate labels are locale-dependent; these tests word them with a "." decimal separator.
class PlainNumberLocale {
  public:
    // The environment belongs to the whole process, so the old value is copied into a string
    // before setenv() can invalidate the pointer that getenv() returned.
    PlainNumberLocale() {
        if (const char* old = std::getenv("LC_ALL")) {
            old_ = old;
        }
        ::setenv("LC_ALL", "C", 1);
    }
    // A variable that was not set before is removed again, not left behind as an empty one; later
    // tests in the same process then see the environment as it was.
    ~PlainNumberLocale() {
        if (old_) {
            ::setenv("LC_ALL", old_->c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }

  private:
    // Empty when LC_ALL was not set at all, which is different from being set to an empty string.
    std::optional<std::string> old_;
};

// Gives each test its own capture system, session and locale. The order of the members below
// matters, because they are initialised from top to bottom and env already uses capture.
class VideoSourceTest : public testing::Test {
  protected:
    // Runs while the fixture is still being constructed, as the initialiser of env, so it may only
    // touch members declared before env.
    platform::Services services() {
        platform::Services services;
        services.captureSystem = capture;
        services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
        return services;
    }

    // Each call takes a fresh list from SimulatedBrio::formats(), so two cameras added this way
    // don't share format objects even where sizes and subtypes agree.
    std::shared_ptr<av::SimulatedCaptureDevice> add(const std::string& model,
                                                    const std::string& uniqueID) {
        return capture->addDevice(model, uniqueID, av::SimulatedBrio::formats());
    }

    // Returns the first listed format of that size and subtype. A gtest ASSERT cannot be used in a
    // function that returns a value, so a missing format is recorded with ADD_FAILURE and the
    // caller receives null.
    static std::shared_ptr<av::CaptureDeviceFormat> formatOf(
        const std::shared_ptr<av::CaptureDevice>& device, int32_t width, int32_t height,
        cm::FourCC subtype = cm::pixelFormat420v) {
        for (const auto& format : device->formats()) {
            const auto& description = format->formatDescription();
            if (description.mediaSubType() == subtype &&
                description.dimensions() == cm::VideoFormatDescription::Dimensions{width, height}) {
                return format;
            }
        }
        ADD_FAILURE() << "no format " << width << "x" << height;
        return nullptr;
    }

    // The configuration for 1920 × 1080 at 30 fps, as configurationFor() gives it.
    Configuration hd30(const std::shared_ptr<av::CaptureDevice>& device) {
        return Configuration{formatOf(device, 1920, 1080), brio30, brio30};
    }

    std::vector<std::string> log() const { return capture->log().entries(); }

    std::shared_ptr<av::SimulatedCaptureSystem> capture = av::SimulatedCaptureSystem::make();
    // Needs capture to exist already, since services() hands it over here. Being declared later,
    // it is also destroyed before the fixture gives up capture.
    SimulatedEnvironment env{services()};
    // Made once the simulated services are in place; its begin and commit calls appear in the same
    // log as the device's calls, which lets tests check how the two interleave.
    std::shared_ptr<av::CaptureSession> session = av::CaptureSession::make();
    PlainNumberLocale locale;
};

// The two strings that findDevice() has to go by: the model tells whether it is a BRIO, the unique
// identifier where it is plugged in.
struct Camera {
    std::string model;
    std::string uniqueID;
};

// One arrangement of cameras and one search. The cameras are added in the order listed.
struct FindCase {
    const char* name;
    std::vector<Camera> cameras;
    uint32_t location;
    bool fallback;
    // No value means that the search must fail with the noMatch sentence.
    std::optional<size_t> found;  // index into cameras
};

// The identity looked for is the location in the upper 32 bits followed by 046d085e: location
// 0x14200000 gives 0x14200000046d085e. The identifier is compared as a number, so upper-case
// digits and leading zeros still match. The fall-back takes a BRIO whose identifier doesn't match,
// but only when it is the single BRIO present; with two, guessing could open the wrong one, so the
// search fails. The model must contain both the vendor and the product piece, whole and separated
// by spaces, even for the fall-back.
const std::vector<FindCase> findCases = {
    {"identity match", {{brioModel, "0x14200000046d085e"}}, 0x14200000, false, 0},
    {"location 0 only through the fall-back", {{brioModel, "0x14200000046d085e"}}, 0, true, 0},
    {"location 0 without fall-back", {{brioModel, "0x14200000046d085e"}}, 0, false, {}},
    {"other location through the fall-back",
     {{brioModel, "0x14200000046d085e"}},
     0x14100000,
     true,
     0},
    {"other location without fall-back",
     {{brioModel, "0x14200000046d085e"}},
     0x14100000,
     false,
     {}},
    {"two BRIOs, second by location",
     {{brioModel, "0x14200000046d085e"}, {brioModel, "0x14100000046d085e"}},
     0x14100000,
     false,
     1},
    {"two BRIOs, location 0",
     {{brioModel, "0x14200000046d085e"}, {brioModel, "0x14100000046d085e"}},
     0,
     true,
     {}},
    {"two BRIOs, none at the location",
     {{brioModel, "0x14200000046d085e"}, {brioModel, "0x14100000046d085e"}},
     0x14300000,
     true,
     {}},
    {"two BRIOs with one identity: the first",
     {{brioModel, "0x14200000046d085e"}, {brioModel, "0x14200000046d085e"}},
     0x14200000,
     false,
     0},
    {"no camera", {}, 0x14200000, true, {}},
    {"upper-case digits", {{brioModel, "0x14200000046D085E"}}, 0x14200000, false, 0},
    {"leading zeros still fit", {{brioModel, "0x0014200000046d085e"}}, 0x14200000, false, 0},
    {"highest location", {{brioModel, "0xffffffff046d085e"}}, 0xffffffff, false, 0},
    {"no 0x", {{brioModel, "14200000046d085e"}}, 0x14200000, false, {}},
    {"upper-case X", {{brioModel, "0X14200000046d085e"}}, 0x14200000, false, {}},
    {"nothing after 0x", {{brioModel, "0x"}}, 0x14200000, false, {}},
    {"empty", {{brioModel, ""}}, 0x14200000, false, {}},
    {"non-hex digit", {{brioModel, "0x14200000046d085g"}}, 0x14200000, false, {}},
    {"sign", {{brioModel, "0x+14200000046d085e"}}, 0x14200000, false, {}},
    {"space inside", {{brioModel, "0x14200000 046d085e"}}, 0x14200000, false, {}},
    // Each of these reads as the identity to a C-library parser (whitespace skipped, a second
    // prefix taken, a minus wrapped around): none is a plain hexadecimal number.
    {"space after 0x", {{brioModel, "0x 14200000046d085e"}}, 0x14200000, false, {}},
    {"prefix twice", {{brioModel, "0x0x14200000046d085e"}}, 0x14200000, false, {}},
    {"minus sign", {{brioModel, "0x-ebdffffffb92f7a2"}}, 0x14200000, false, {}},
    // Its low 64 bits are the identity: only a parser that wraps around would match it.
    {"longer than 64 bits", {{brioModel, "0x114200000046d085e"}}, 0x14200000, false, {}},
    {"hostile identifier, found through the fall-back",
     {{brioModel, "0x14200000046d085g"}},
     0x14200000,
     true,
     0},
    {"product 2143 is no BRIO",
     {{"UVC Camera VendorID_1133 ProductID_2143", "0x14200000046d085e"}},
     0x14200000,
     true,
     {}},
    {"vendor 11330 is no BRIO",
     {{"UVC Camera VendorID_11330 ProductID_2142", "0x14200000046d085e"}},
     0x14200000,
     true,
     {}},
    {"pieces compare case-sensitively",
     {{"UVC Camera vendorid_1133 productid_2142", "0x14200000046d085e"}},
     0x14200000,
     true,
     {}},
    {"pieces split only at spaces",
     {{"UVC Camera VendorID_1133\tProductID_2142", "0x14200000046d085e"}},
     0x14200000,
     true,
     {}},
    {"doubled spaces and any piece order",
     {{"  ProductID_2142  UVC   VendorID_1133 ", "0x14200000046d085e"}},
     0x14200000,
     false,
     0},
    {"empty model", {{"", "0x14200000046d085e"}}, 0x14200000, true, {}},
    {"pieces glued together",
     {{"UVC Camera VendorID_1133ProductID_2142", "0x14200000046d085e"}},
     0x14200000,
     true,
     {}},
    {"vendor piece twice, no product piece",
     {{"VendorID_1133 VendorID_1133", "0x14200000046d085e"}},
     0x14200000,
     true,
     {}},
    {"a piece with a NUL inside",
     {{std::string("UVC VendorID_1133\0 ProductID_2142", 33), "0x14200000046d085e"}},
     0x14200000,
     true,
     {}},
    {"a byte beyond ASCII", {{brioModel, "0x14200000046d085\xe9"}}, 0x14200000, false, {}},
    {"other cameras are no candidates",
     {{"FaceTime HD Camera", "0x14200000046d085e"}, {brioModel, "0x14100000046d085e"}},
     0x14200000,
     true,
     1},
};

TEST_F(VideoSourceTest, FindDevice) {
    for (const auto& testCase : findCases) {
        SCOPED_TRACE(testCase.name);
        // The fall-back depends on how many BRIOs are connected, so cameras left from the previous
        // case would change the answer.
        for (const auto& device : capture->devices()) {
            capture->removeDevice(device);
        }
        // Kept in the order of testCase.cameras, so that the expected index selects the right
        // object.
        std::vector<std::shared_ptr<av::SimulatedCaptureDevice>> added;
        for (const auto& camera : testCase.cameras) {
            added.push_back(add(camera.model, camera.uniqueID));
        }
        auto found = VideoSource::findDevice(testCase.location, testCase.fallback);
        if (testCase.found) {
            ASSERT_TRUE(found.has_value());
            // Compares the pointers, not the identifiers: with two cameras of the same identity,
            // only this shows that the first was returned.
            EXPECT_EQ(*found, added[*testCase.found]);
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error(), Failure::unavailable(noMatch));
            EXPECT_EQ(found.error().description(), noMatch);
        }
    }
}

// Minimum and maximum are the same duration, which pins the camera to one rate. It is the camera's
// own 333333/10000000 s, not a duration computed from 30000.
TEST_F(VideoSourceTest, ConfigurationForAModeOfTheCatalogue) {
    auto brio = capture->addBrio(0x14200000);
    auto configuration = VideoSource::configurationFor(mode(1920, 1080, 30000), brio);
    ASSERT_TRUE(configuration.has_value());
    // The '420v' format, not the packed or compressed ones of the same size.
    EXPECT_EQ(configuration->format, formatOf(brio, 1920, 1080));
    EXPECT_TRUE(cm::identical(configuration->minimum, brio30));
    EXPECT_TRUE(cm::identical(configuration->maximum, brio30));

    // Preferred formats win wherever they offer a mode, so getting the compressed format here
    // means that no 420v format of this camera reaches 3840 × 2160 at 30 fps.
    auto compressed = VideoSource::configurationFor(mode(3840, 2160, 30000), brio);
    ASSERT_TRUE(compressed.has_value());
    EXPECT_EQ(compressed->format, formatOf(brio, 3840, 2160, cm::fourCC("dmb1")));
}

// Each mode misses in its own way: a rate the camera lacks, a rate just beside an offered one, a
// width one pixel off, and an empty size. None is rounded to a neighbour.
TEST_F(VideoSourceTest, ConfigurationForAModeTheCameraDoesNotOffer) {
    auto brio = capture->addBrio(0x14200000);
    for (const auto& missing : {mode(1920, 1080, 50000), mode(1920, 1080, 29970),
                                mode(1921, 1080, 30000), mode(0, 0, 30000)}) {
        auto configuration = VideoSource::configurationFor(missing, brio);
        ASSERT_FALSE(configuration.has_value());
        EXPECT_EQ(configuration.error(), Failure::unavailable(modeGone));
    }
}

// With no formats at all the sentence about missing formats is expected, not the one about a mode
// that has gone, since no choice of mode would help.
TEST_F(VideoSourceTest, ConfigurationForACameraWithoutFormats) {
    auto empty = capture->addDevice(brioModel, "0x14200000046d085e", {});
    auto configuration = VideoSource::configurationFor(mode(1920, 1080, 30000), empty);
    ASSERT_FALSE(configuration.has_value());
    EXPECT_EQ(configuration.error(), Failure::unavailable(noFormats));
}

// 29.97 fps lies inside a range here and is not one of its ends, so the duration comes from the
// table of common ones: 1001/30000 s. Computing it from the rate would give 1000/29970 s, a
// slightly different time.
TEST_F(VideoSourceTest, ConfigurationForARangedCameraUsesTheCommonDuration) {
    auto ranged =
        capture->addDevice(brioModel, "0x14200000046d085e", av::SimulatedBrio::rangedFormats());
    auto configuration = VideoSource::configurationFor(mode(1920, 1080, 29970), ranged);
    ASSERT_TRUE(configuration.has_value());
    EXPECT_TRUE(cm::identical(configuration->minimum, cm::Time::make(1001, 30000)));
    EXPECT_TRUE(cm::identical(configuration->maximum, cm::Time::make(1001, 30000)));
}

// A duration must lie within a single range, ends included. 1/30 s falls in the gap between the
// fixed 333333/10000000 s and the second range's 1/15 s, so it is refused although it rounds to
// the same 30000. 666666/20000000 s is accepted because it is the same time in another spelling.
TEST(VideoSourceSupports, ExactComparisonWithinAnyRange) {
    auto format = av::CaptureDeviceFormat::create(
        *cm::VideoFormatDescription::create(cm::pixelFormat420v, 640, 480),
        {{brio30, brio30, 30.00003}, {cm::Time::make(1, 15), cm::Time::make(1, 5), 15}});
    struct Case {
        const char* name;
        cm::Time duration;
        bool supported;
    };
    const std::vector<Case> cases = {
        {"a fixed rate exactly", brio30, true},
        {"the same instant written differently", cm::Time::make(666666, 20000000), true},
        {"near the fixed rate", cm::Time::make(1, 30), false},
        {"the second range's fast end", cm::Time::make(1, 15), true},
        {"inside the second range", cm::Time::make(1, 10), true},
        {"the second range's slow end", cm::Time::make(2, 10), true},
        {"beyond every range", cm::Time::make(1, 4), false},
        {"invalid", cm::Time::invalid(), false},
        {"positive infinity", cm::Time::positiveInfinityTime(), false},
        {"indefinite", cm::Time::indefiniteTime(), false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(VideoSource::supports(testCase.duration, *format), testCase.supported)
            << testCase.name;
    }
    // Without ranges there is nothing for a duration to lie in, so even the camera's usual one is
    // unsupported.
    auto rangeless = av::CaptureDeviceFormat::create(
        *cm::VideoFormatDescription::create(cm::pixelFormat420v, 640, 480), {});
    EXPECT_FALSE(VideoSource::supports(brio30, *rangeless));
}

// An invalid time sorts after every other time, so a range whose slow end is invalid reaches
// every duration from its fast end on, and one whose fast end is invalid reaches none.
TEST(VideoSourceSupports, RangeEndsThatAreNotNumericCompareInTimeOrder) {
    const auto invalid = cm::Time::invalid();
    struct Case {
        const char* name;
        av::FrameRateRange range;
        // Durations to ask about, each with the expected answer. They are numeric throughout, so
        // only the range's ends are unusual.
        std::vector<std::pair<cm::Time, bool>> answers;
    };
    const std::vector<Case> cases = {
        {"invalid maximum",
         {cm::Time::make(1, 30), invalid, 30},
         {{cm::Time::make(1, 60), false},
          {cm::Time::make(1, 30), true},
          {cm::Time::make(3600, 1), true}}},
        {"invalid minimum", {invalid, cm::Time::make(1, 5), 0}, {{cm::Time::make(1, 10), false}}},
        {"indefinite maximum",
         {cm::Time::make(1, 30), cm::Time::indefiniteTime(), 30},
         {{cm::Time::make(1, 60), false}, {cm::Time::make(3600, 1), true}}},
        {"negative infinity minimum",
         {cm::Time::negativeInfinityTime(), cm::Time::make(1, 5), 0},
         {{cm::Time::make(1, 1000), true}, {cm::Time::make(1, 4), false}}},
        {"both invalid", {invalid, invalid, 0}, {{cm::Time::make(1, 30), false}}},
    };
    for (const auto& testCase : cases) {
        // The format has just this one range, so no other range can supply the answer.
        auto format = av::CaptureDeviceFormat::create(
            *cm::VideoFormatDescription::create(cm::pixelFormat420v, 640, 480), {testCase.range});
        for (const auto& [duration, supported] : testCase.answers) {
            EXPECT_EQ(VideoSource::supports(duration, *format), supported)
                << testCase.name << ", " << duration;
        }
    }
}

// The lock is the outer bracket and the session's configuration block the inner one. Inside, the
// format is set before the two durations, and the block is committed before the lock is released.
// The whole log is compared, so an extra or reordered call fails too.
TEST_F(VideoSourceTest, ApplySetsFormatAndDurationsUnderTheLockInsideABlock) {
    auto brio = capture->addBrio(0x14200000);
    const auto configuration = hd30(brio);
    ASSERT_TRUE(VideoSource::apply(configuration, brio, session).has_value());
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  "device.lock", "session.beginConfiguration", "device.setActiveFormat",
                  "device.setActiveVideoMinFrameDuration", "device.setActiveVideoMaxFrameDuration",
                  "session.commitConfiguration", "device.unlock"}));
    EXPECT_EQ(brio->activeFormat(), configuration.format);
    EXPECT_TRUE(cm::identical(brio->activeVideoMinFrameDuration(), brio30));
    EXPECT_TRUE(cm::identical(brio->activeVideoMaxFrameDuration(), brio30));
    EXPECT_EQ(brio->configurationViolations(), 0);
    // Zero means that the lock taken by apply() was given back.
    EXPECT_EQ(brio->lockDepth(), 0);
}

// An empty optional stands for a platform that doesn't know automatic frame rates. It must count
// as "not enabled"; only a value of true makes apply() refuse.
TEST_F(VideoSourceTest, ApplyOnAPlatformWithoutAutomaticFrameRateSetsTheConfiguration) {
    auto brio = capture->addBrio(0x14200000);
    brio->setAutoVideoFrameRateEnabled(std::nullopt);
    ASSERT_TRUE(VideoSource::apply(hd30(brio), brio, session).has_value());
    EXPECT_EQ(brio->activeFormat(), formatOf(brio, 1920, 1080));
}

// These checks come before the lock, so a refused configuration leaves no trace in the log. A null
// format or one belonging to another camera is reported as a disconnection, while bad durations
// give the sentence about the rate. The other camera's format has the same size and subtype, which
// shows that the object itself must be among the device's formats.
TEST_F(VideoSourceTest, ApplyRefusesBeforeTouchingTheDevice) {
    auto brio = capture->addBrio(0x14200000);
    auto ranged =
        capture->addDevice(brioModel, "0x14100000046d085e", av::SimulatedBrio::rangedFormats());
    const auto rangedFormat = formatOf(ranged, 1920, 1080);
    // The ASSERT inside returns only from this lambda, so one failing case doesn't keep the
    // following ones from running. The log is cleared per call, which makes the final check cover
    // that call alone.
    const auto expectRefused = [&](const char* name,
                                   const std::shared_ptr<av::SimulatedCaptureDevice>& device,
                                   const Configuration& configuration, const Failure& failure) {
        SCOPED_TRACE(name);
        capture->log().clear();
        auto applied = VideoSource::apply(configuration, device, session);
        ASSERT_FALSE(applied.has_value());
        // An ApplyError carries either a Failure or the device's own av::Error; here it must be
        // the former.
        EXPECT_EQ(applied.error(), VideoSource::ApplyError{failure});
        EXPECT_TRUE(log().empty());
    };
    const auto hd = formatOf(brio, 1920, 1080);
    expectRefused("no format", brio, {nullptr, brio30, brio30}, Failure::disconnected());
    expectRefused("a format of another camera", brio, hd30(ranged), Failure::disconnected());
    expectRefused("invalid minimum", brio, {hd, cm::Time::invalid(), brio30},
                  Failure::unavailable(rateGone));
    expectRefused("infinite maximum", brio, {hd, brio30, cm::Time::positiveInfinityTime()},
                  Failure::unavailable(rateGone));
    expectRefused("a rate the format lacks", brio,
                  {hd, cm::Time::make(1, 60), cm::Time::make(1, 60)},
                  Failure::unavailable(rateGone));
    expectRefused("minimum longer than maximum", ranged,
                  {rangedFormat, cm::Time::make(1, 10), cm::Time::make(1, 20)},
                  Failure::unavailable(rateGone));
}

// After the list is replaced, 1920 × 1080 is offered again, but by a new object. The configuration
// still holds the old one, so it has to be looked up anew before it can be applied.
TEST_F(VideoSourceTest, ApplyToAFormatNoLongerListedReportsADisconnection) {
    auto brio = capture->addBrio(0x14200000);
    const auto configuration = hd30(brio);
    brio->setFormats(av::SimulatedBrio::formats());  // a reconnection: new format objects
    auto applied = VideoSource::apply(configuration, brio, session);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), VideoSource::ApplyError{Failure::disconnected()});
}

// The camera still lists its formats, or formatOf() would have reported a failure, so it is the
// connection state that stops apply(), before it even asks for the lock.
TEST_F(VideoSourceTest, ApplyToADisconnectedCamera) {
    auto brio = capture->addBrio(0x14200000);
    brio->setConnected(false);
    auto applied = VideoSource::apply(hd30(brio), brio, session);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), VideoSource::ApplyError{Failure::disconnected()});
    EXPECT_TRUE(log().empty());
}

// The device's error comes back unchanged, with its domain, code and text. As the lock was never
// obtained, there must be no unlock, and the session's block must not be opened.
TEST_F(VideoSourceTest, ApplyPassesTheLockErrorOnAndLeavesTheSessionAlone) {
    auto brio = capture->addBrio(0x14200000);
    const av::Error refusal{"av.test", -11852, "The camera is locked by another client."};
    brio->setLockError(refusal);
    auto applied = VideoSource::apply(hd30(brio), brio, session);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), VideoSource::ApplyError{refusal});
    EXPECT_EQ(log(), std::vector<std::string>{"device.lockRefused"});
}

// Automatic frame rate is only discovered inside the block, so this way out has to commit and
// unlock just like a successful one. The log holds no setter call, and the active format is still
// the object from before.
TEST_F(VideoSourceTest, ApplyUnderAutomaticFrameRateCommitsAndUnlocksAndSetsNothing) {
    auto brio = capture->addBrio(0x14200000);
    const auto before = brio->activeFormat();
    brio->setAutoVideoFrameRateEnabled(true);
    auto applied = VideoSource::apply(hd30(brio), brio, session);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), VideoSource::ApplyError{Failure::unavailable(automaticRate)});
    EXPECT_EQ(log(), (std::vector<std::string>{"device.lock", "session.beginConfiguration",
                                               "session.commitConfiguration", "device.unlock"}));
    EXPECT_EQ(brio->activeFormat(), before);
}

// A camera that goes away the moment it has been locked.
class VanishingCamera final : public av::CaptureDevice {
  public:
    // The inner camera is shared with the test, which goes on to read its lock depth and log
    // directly.
    explicit VanishingCamera(std::shared_ptr<av::SimulatedCaptureDevice> inner)
        : inner_(std::move(inner)) {}
    std::string modelID() const override { return inner_->modelID(); }
    std::string uniqueID() const override { return inner_->uniqueID(); }
    // Hands out the inner camera's own format objects, so a configuration made from the inner
    // camera is still recognised as belonging to this one.
    std::vector<std::shared_ptr<av::CaptureDeviceFormat>> formats() const override {
        return inner_->formats();
    }
    std::shared_ptr<av::CaptureDeviceFormat> activeFormat() const override {
        return inner_->activeFormat();
    }
    // Forwarded like the duration setters, so a setter called after the camera has vanished would
    // show up in the log.
    void setActiveFormat(std::shared_ptr<av::CaptureDeviceFormat> format) override {
        inner_->setActiveFormat(std::move(format));
    }
    cm::Time activeVideoMinFrameDuration() const override {
        return inner_->activeVideoMinFrameDuration();
    }
    void setActiveVideoMinFrameDuration(cm::Time duration) override {
        inner_->setActiveVideoMinFrameDuration(duration);
    }
    cm::Time activeVideoMaxFrameDuration() const override {
        return inner_->activeVideoMaxFrameDuration();
    }
    void setActiveVideoMaxFrameDuration(cm::Time duration) override {
        inner_->setActiveVideoMaxFrameDuration(duration);
    }
    // Locks first and disconnects afterwards, and returns the successful result. apply() therefore
    // passes its checks before the lock and can only notice the loss by asking isConnected() again
    // once it holds the lock.
    std::expected<void, av::Error> lockForConfiguration() override {
        auto locked = inner_->lockForConfiguration();
        inner_->setConnected(false);
        return locked;
    }
    void unlockForConfiguration() override { inner_->unlockForConfiguration(); }
    bool isConnected() const override { return inner_->isConnected(); }
    bool isSuspended() const override { return inner_->isSuspended(); }
    bool isInUseByAnotherApplication() const override {
        return inner_->isInUseByAnotherApplication();
    }
    std::optional<bool> isAutoVideoFrameRateEnabled() const override {
        return inner_->isAutoVideoFrameRateEnabled();
    }

  private:
    std::shared_ptr<av::SimulatedCaptureDevice> inner_;
};

// Both reasons to refuse are present inside the block, the lost connection and the automatic frame
// rate, and the first must win. The session is still committed and the lock released, although the
// camera has gone.
TEST_F(VideoSourceTest, ApplyToACameraThatVanishesInsideTheBlock) {
    auto brio = capture->addBrio(0x14200000);
    brio->setAutoVideoFrameRateEnabled(true);  // disconnection is reported first
    auto vanishing = std::make_shared<VanishingCamera>(brio);
    auto applied = VideoSource::apply(hd30(brio), vanishing, session);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), VideoSource::ApplyError{Failure::disconnected()});
    EXPECT_EQ(log(), (std::vector<std::string>{"device.lock", "session.beginConfiguration",
                                               "session.commitConfiguration", "device.unlock"}));
    EXPECT_EQ(brio->lockDepth(), 0);
}

// Size and rounded rates decide; the format object and its subtype don't. 1/30 s and 1001/30030 s
// both give 30000, as does 333333/10000000 s, so they count as applied, whereas 1/24 s gives
// 24000. Durations without a rate match only each other: invalid against indefinite, and 1/2000 s,
// above the highest rate, against invalid.
TEST_F(VideoSourceTest, IsAppliedComparesSizesAndRoundedRates) {
    auto brio = capture->addBrio(0x14200000);
    const auto hd = formatOf(brio, 1920, 1080);
    const auto hdPacked = formatOf(brio, 1920, 1080, cm::fourCC("yuvs"));
    const auto hd720 = formatOf(brio, 1280, 720);
    struct Case {
        const char* name;
        // May be null, for a camera with no active format; that must count as not applied.
        std::shared_ptr<av::CaptureDeviceFormat> active;
        cm::Time activeMinimum;
        cm::Time activeMaximum;
        Configuration configuration;
        bool applied;
    };
    const std::vector<Case> cases = {
        {"the very configuration", hd, brio30, brio30, {hd, brio30, brio30}, true},
        {"another format object of the size, durations of the same rates",
         hdPacked,
         cm::Time::make(1, 30),
         cm::Time::make(1001, 30030),
         {hd, brio30, brio30},
         true},
        {"another size", hd720, brio30, brio30, {hd, brio30, brio30}, false},
        {"a slower minimum", hd, cm::Time::make(1, 24), brio30, {hd, brio30, brio30}, false},
        {"a slower maximum", hd, brio30, brio5, {hd, brio30, brio30}, false},
        {"an active duration without a rate",
         hd,
         cm::Time::invalid(),
         brio30,
         {hd, brio30, brio30},
         false},
        {"both without a rate",
         hd,
         cm::Time::invalid(),
         cm::Time::make(1, 2000),
         {hd, cm::Time::indefiniteTime(), cm::Time::invalid()},
         true},
        {"no active format", nullptr, brio30, brio30, {hd, brio30, brio30}, false},
    };
    for (const auto& testCase : cases) {
        // Puts the camera's state in place directly, without apply(), so that combinations which
        // apply() would refuse can be tested too.
        brio->setActiveConfiguration(testCase.active, testCase.activeMinimum,
                                     testCase.activeMaximum);
        EXPECT_EQ(VideoSource::isApplied(testCase.configuration, *brio), testCase.applied)
            << testCase.name;
    }
}

// The camera already runs the right configuration, so only the session and the connection vary.
// verify() fails while the session is stopped, succeeds once it runs, and fails again when the
// camera goes, with the same disconnection both times.
TEST_F(VideoSourceTest, VerifyNeedsAConnectedCameraAndARunningSession) {
    auto brio = capture->addBrio(0x14200000);
    const auto configuration = hd30(brio);
    brio->setActiveConfiguration(configuration.format, brio30, brio30);
    const auto requested = mode(1920, 1080, 30000);

    auto notRunning = VideoSource::verify(requested, configuration, brio, session);
    ASSERT_FALSE(notRunning.has_value());
    EXPECT_EQ(notRunning.error(), Failure::disconnected());
    EXPECT_EQ(notRunning.error().description(), "The BRIO disconnected.");

    session->startRunning();
    EXPECT_TRUE(VideoSource::verify(requested, configuration, brio, session).has_value());

    brio->setConnected(false);
    auto gone = VideoSource::verify(requested, configuration, brio, session);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), Failure::disconnected());
}

TEST_F(VideoSourceTest, VerifyWordsWhatTheCameraRunsInstead) {
    auto brio = capture->addBrio(0x14200000);
    // With a running session and a connected camera, the disconnection failure is ruled out and
    // the mismatch itself gets reported.
    session->startRunning();
    struct Case {
        VideoMode requested;
        std::shared_ptr<av::CaptureDeviceFormat> active;
        cm::Time minimum;
        cm::Time maximum;
        std::string message;
    };
    // The reported rates run from slowest to fastest, so the maximum duration is worded first: 1/5
    // s and 333333/10000000 s give "5 fps to 30 fps". A duration without a rate is worded as
    // automatic. The requested size is printed as it stands, even -1.
    const std::vector<Case> cases = {
        {mode(1920, 1080, 30000), formatOf(brio, 1280, 720), brio30, brio5,
         "Requested 1920 \u00d7 1080 \u00b7 30 fps. The BRIO reported 1280 \u00d7 720 at 5 fps "
         "to 30 fps. Try another format."},
        {mode(1920, 1080, 29970), formatOf(brio, 1920, 1080), cm::Time::invalid(),
         cm::Time::indefiniteTime(),
         "Requested 1920 \u00d7 1080 \u00b7 29.97 fps. The BRIO reported 1920 \u00d7 1080 at "
         "automatic frame rate to automatic frame rate. Try another format."},
        {mode(-1, 1080, 23976), formatOf(brio, 640, 480), cm::Time::make(1001, 24000),
         cm::Time::make(2, 15),
         "Requested -1 \u00d7 1080 \u00b7 23.976 fps. The BRIO reported 640 \u00d7 480 at 7.5 "
         "fps to 23.976 fps. Try another format."},
    };
    for (const auto& testCase : cases) {
        brio->setActiveConfiguration(testCase.active, testCase.minimum, testCase.maximum);
        // Stays the same for each case. The comparison is made against this configuration, while
        // the requested mode only supplies the first half of the sentence; that is why the second
        // case, with the right size, fails on its durations.
        const Configuration configuration{formatOf(brio, 1920, 1080), brio30, brio30};
        auto verified = VideoSource::verify(testCase.requested, configuration, brio, session);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), Failure::unavailable(testCase.message));
    }
}

}  // namespace

}  // namespace holvane
