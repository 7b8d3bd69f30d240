/*
 * Checks how camera buffers become stream samples. A buffer and a slot time go into deliver, which
 * makes a retimed copy sharing the pixels and sends it with a host time in nanoseconds and a
 * discontinuity flag. The fixture's sample handler stores each sent sample, and because it keeps a
 * reference, clearing that list is what releases the copies. The later tests rely on this to watch
 * the copy pool reuse its memory.
 */
#include "extension/core/CameraFrames.h"

#include <gtest/gtest.h>

#include <limits>

#include "extension/core/CopyPool.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/Stream.h"
#include "tests/extension/core/CameraFixture.h"

namespace holvane {

namespace {

struct Sent {
    std::shared_ptr<cmio::Stream> stream;
    std::shared_ptr<cm::SampleBuffer> buffer;
    uint32_t flags;
    uint64_t hostTime;
};

// The defaults describe a buffer the stream accepts, so a test changes just the field it is about.
struct BufferShape {
    cm::FourCC format = cm::pixelFormat420v;
    int32_t width = 1920;
    int32_t height = 1080;
    bool image = true;
    cm::SampleBuffer::DataReadiness readiness = cm::SampleBuffer::DataReadiness::ready;
    // Leaves the buffer itself valid and makes an attempt to copy it fail with this status.
    std::optional<cm::Status> copyFailure;
    bool invalidated = false;
};

std::shared_ptr<cm::SampleBuffer> cameraBuffer(const BufferShape& shape = {}) {
    std::shared_ptr<cm::PixelBuffer> image;
    if (shape.image) {
        auto made = cm::PixelBuffer::make(shape.format, shape.width, shape.height);
        EXPECT_TRUE(made);
        image = made.value_or(nullptr);
    }
    // The order is duration, presentation time, decode time. The 5 s presentation time matches no
    // slot used in these tests, so a copy that kept its old timing would be noticed.
    cm::SampleTimingInfo timing{cm::Time::make(1, 30), cm::Time::make(5, 1), cm::Time::invalid()};
    auto buffer = cm::SampleBuffer::make({image, timing, shape.readiness, shape.copyFailure});
    if (shape.invalidated) {
        // Invalidation happens to a finished buffer, so it cannot be part of the values passed to
        // make.
        buffer->invalidate();
    }
    return buffer;
}

// A buffer that differs from the matching one as change says.
BufferShape differing(const std::function<void(BufferShape&)>& change) {
    BufferShape shape;
    change(shape);
    return shape;
}

class CameraFramesTest : public CameraFixture {
  protected:
    void SetUp() override {
        // The base set-up has to come first, because it creates the camera whose frames are
        // fetched below.
        CameraFixture::SetUp();
        env.cameraHost()->setSampleHandler(
            [this](const auto& stream, const auto& buffer, uint32_t flags, uint64_t hostTime) {
                sent.push_back({stream, buffer, flags, hostTime});
            });
        // These frames belong to the camera built by set-up, so a test that calls build again must
        // fetch them anew.
        frames = camera->source()->frames();
    }

    std::shared_ptr<CameraFrames> frames;
    std::vector<Sent> sent;
};

TEST_F(CameraFramesTest, AMatchingBufferIsSentRetimedToItsSlot) {
    auto buffer = cameraBuffer();
    auto slot = cm::Time::make(1, 3);
    ASSERT_TRUE(frames->deliver(buffer, slot, false));
    ASSERT_EQ(sent.size(), 1u);
    const auto& copy = sent[0].buffer;
    EXPECT_EQ(sent[0].stream, frameworkStream());
    // The sample has to be a new object, as the camera's buffer may be delivered again for another
    // slot.
    EXPECT_NE(copy, buffer);
    EXPECT_TRUE(cm::identical(copy->presentationTimeStamp(), slot));
    // The duration is expected as 1000/30000, although the camera buffer states it as 1/30.
    EXPECT_TRUE(cm::identical(copy->duration(), cm::Time::make(1000, 30000)));
    EXPECT_FALSE(copy->decodeTimeStamp().isValid());
    // One third of a second, truncated to whole nanoseconds.
    EXPECT_EQ(sent[0].hostTime, 333333333u);
    EXPECT_EQ(sent[0].flags, 0u);
    // The camera's own buffer keeps its timing.
    EXPECT_TRUE(cm::identical(buffer->presentationTimeStamp(), cm::Time::make(5, 1)));
}

TEST_F(CameraFramesTest, ADiscontinuityIsSentAsTheSampleDroppedFlag) {
    auto buffer = cameraBuffer();
    // With a timescale of one billion the value is already in nanoseconds, so 90 s and 123 ns must
    // come through without rounding.
    ASSERT_TRUE(frames->deliver(buffer, cm::Time::make(90'000'000'123, 1'000'000'000), true));
    // This slot lies before the previous one and is still sent, so deliver does not insist on
    // rising times. The flag belongs to a single call: the second sample carries 0 again.
    ASSERT_TRUE(frames->deliver(buffer, cm::Time::make(1, 1), false));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].flags, 64u);
    EXPECT_EQ(sent[0].hostTime, 90'000'000'123u);
    EXPECT_EQ(sent[1].flags, 0u);
    EXPECT_EQ(sent[1].hostTime, 1'000'000'000u);
}

TEST_F(CameraFramesTest, ARepeatedBufferGivesDistinctCopiesThatShareThePixels) {
    auto buffer = cameraBuffer();
    // 30000/30000 is 1 s, and adding 1000/30000 gives 31000/30000. The difference compares equal
    // to 1/30, since this check is on the value and not on how the time is written.
    auto first = cm::Time::make(30'000, 30'000);
    auto second = first + cm::Time::make(1000, 30000);
    ASSERT_TRUE(frames->deliver(buffer, first, false));
    ASSERT_TRUE(frames->deliver(buffer, second, false));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].buffer, sent[1].buffer);
    EXPECT_EQ(sent[1].buffer->presentationTimeStamp() - sent[0].buffer->presentationTimeStamp(),
              cm::Time::make(1, 30));
    for (const auto& delivered : sent) {
        ASSERT_NE(delivered.buffer->imageBuffer(), nullptr);
        // Equal storage identities show that retiming copies no pixel data, which keeps repeating
        // a frame cheap.
        EXPECT_EQ(delivered.buffer->imageBuffer()->storageIdentity(),
                  buffer->imageBuffer()->storageIdentity());
    }
}

TEST_F(CameraFramesTest, BuffersThatDoNotMatchTheStreamAreRefusedAndNothingIsSent) {
    struct Case {
        const char* name;
        std::shared_ptr<cm::SampleBuffer> buffer;
        cm::Time time;
        // Only the host time is out of range; the copy itself can be made.
        bool copyable = false;
    };
    auto good = cm::Time::make(1, 1);
    // Each row spoils either the buffer or the time and leaves the other one good, so a refusal
    // can be traced to its cause.
    const Case cases[] = {
        {"full range '420f'",
         cameraBuffer(differing([](BufferShape& s) { s.format = cm::pixelFormat420f; })), good},
        {"one pixel narrower", cameraBuffer(differing([](BufferShape& s) { s.width = 1919; })),
         good},
        {"one pixel shorter", cameraBuffer(differing([](BufferShape& s) { s.height = 1079; })),
         good},
        {"larger", cameraBuffer(differing([](BufferShape& s) {
             s.width = 3840;
             s.height = 2160;
         })),
         good},
        {"no image", cameraBuffer(differing([](BufferShape& s) { s.image = false; })), good},
        {"data pending", cameraBuffer(differing([](BufferShape& s) {
             s.readiness = cm::SampleBuffer::DataReadiness::pending;
         })),
         good},
        {"data failed", cameraBuffer(differing([](BufferShape& s) {
             s.readiness = cm::SampleBuffer::DataReadiness::failed;
         })),
         good},
        {"invalidated", cameraBuffer(differing([](BufferShape& s) { s.invalidated = true; })),
         good},
        {"no buffer", nullptr, good},
        {"copy refused", cameraBuffer(differing([](BufferShape& s) {
             s.copyFailure = cm::Status::allocationFailed();
         })),
         good},
        {"negative time", cameraBuffer(), cm::Time::make(-1, 30)},
        {"invalid time", cameraBuffer(), cm::Time::invalid()},
        {"indefinite time", cameraBuffer(), cm::Time::indefiniteTime()},
        {"infinite time", cameraBuffer(), cm::Time::positiveInfinityTime()},
        {"beyond the nanosecond range", cameraBuffer(),
         cm::Time::make(std::numeric_limits<int64_t>::max() / 2, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points are tried because they refuse for different reasons. In the last row
        // the time is about 4.6e18 s, a valid time to stamp on a copy, but its nanosecond count
        // does not fit in 64 bits, so only deliver fails.
        EXPECT_FALSE(frames->deliver(c.buffer, c.time, false));
        EXPECT_EQ(frames->retimed(c.buffer, c.time) != nullptr, c.copyable);
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(CameraFramesTest, ReleasedCopiesLendTheirMemoryToLaterOnesAndLiveCopiesStayApart) {
    auto buffer = cameraBuffer();
    const auto frame = cm::Time::make(1000, 30000);
    auto slot = cm::Time::make(1, 1);
    // The slot moves on by one frame per call, so successive copies carry different times. A
    // failed ASSERT leaves only this lambda, not the test.
    auto deliver = [&] {
        ASSERT_TRUE(frames->deliver(buffer, slot, false));
        slot = slot + frame;
    };
    // The client still holds every copy sent so far.
    for (int n = 0; n < 3; ++n) {
        deliver();
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].buffer, sent[1].buffer);
    EXPECT_NE(sent[1].buffer, sent[2].buffer);
    EXPECT_NE(sent[0].buffer, sent[2].buffer);
    // Three copies are alive at once, so none could borrow another's memory and three blocks were
    // needed.
    EXPECT_EQ(frames->copies().blocksMade(), 3u);

    // Now each copy is let go as soon as it has arrived.
    const std::vector<Sent> held = std::move(sent);
    for (int n = 0; n < 3; ++n) {
        deliver();
        sent.clear();
    }
    // The three held copies still occupy their blocks, so the first delivery here makes a fourth.
    // Each clear frees it again, and the next two deliveries reuse it, which leaves the total at
    // 4.
    EXPECT_EQ(frames->copies().blocksMade(), 4u);
    for (int n = 0; n < 50; ++n) {
        deliver();
        EXPECT_NE(sent.back().buffer, held[0].buffer);
        // A pool that handed out a block still in use would overwrite the held copy's time of 1 s
        // with that of a later slot.
        EXPECT_TRUE(cm::identical(held[0].buffer->presentationTimeStamp(), cm::Time::make(1, 1)));
        sent.clear();
    }
    EXPECT_EQ(frames->copies().blocksMade(), 4u);
}

TEST_F(CameraFramesTest, ASlotTimeThatCannotBeSentIsRefusedBeforeAnyCopyIsMade) {
    auto buffer = cameraBuffer();
    for (const auto& time : {cm::Time::make(-1, 30), cm::Time::invalid(),
                             cm::Time::make(std::numeric_limits<int64_t>::max() / 2, 1)}) {
        EXPECT_FALSE(frames->deliver(buffer, time, false));
    }
    // The last time in the list could be copied by retimed, so a count of zero shows that deliver
    // checks the host time before it asks for a copy.
    EXPECT_EQ(frames->copies().blocksMade(), 0u);
    EXPECT_TRUE(sent.empty());
}

TEST(CameraFramesLifetimeTest, ACopyOutlivesTheFramesThatMadeIt) {
    // Retiming needs no stream, so null is enough here and no fixture is required.
    auto frames = std::make_shared<CameraFrames>(outputOf(0, 1920, 1080, 30000), nullptr);
    auto slot = cm::Time::make(7, 1);
    auto copy = frames->retimed(cameraBuffer(), slot);
    ASSERT_NE(copy, nullptr);
    // This drops the test's only reference to the frames while the copy is still in use.
    frames.reset();
    EXPECT_TRUE(cm::identical(copy->presentationTimeStamp(), slot));
    // Released explicitly so that giving the memory back is also exercised once the frames are
    // gone.
    copy.reset();
}

TEST_F(CameraFramesTest, ASlotAtTimeZeroIsDeliverable) {
    ASSERT_TRUE(frames->deliver(cameraBuffer(), cm::Time::zero(), false));
    ASSERT_EQ(sent.size(), 1u);
    // Zero is the lower edge of the accepted range, where -1/30 is refused. A host time of 0 is
    // therefore a real time and must not be read as a failed conversion.
    EXPECT_EQ(sent[0].hostTime, 0u);
}

}  // namespace

}  // namespace holvane
