/*
 * Checks how sample buffers are copied with new timing: the copy is a separate object that shares
 * the image, takes over the readiness and carries only the timing it is given. The fixture
 * supplies one image and a camera() helper that wraps it, optionally with a status that makes
 * later copies fail. Copies come back as a result, so has_value() is settled before the pointer
 * inside is used. The last test passes in a counting memory resource to follow where a copy's
 * block is allocated and when it is returned.
 */
#include "platform/cm/SampleBuffer.h"

#include <gtest/gtest.h>

#include <memory_resource>

#include "platform/cm/PixelBuffer.h"

namespace cm {
namespace {

// Fields are duration, presentation time and decode time; the duration is fixed at 1/30 s and
// there is no decode time.
SampleTimingInfo timing(int64_t value, int32_t timescale) {
    return SampleTimingInfo{Time::make(1, 30), Time::make(value, timescale), Time::invalid()};
}

class SampleBufferTest : public ::testing::Test {
  protected:
    std::shared_ptr<PixelBuffer> image =
        PixelBuffer::makeFilled(pixelFormat420v, 1920, 1080, 16, 128, 128).value();

    // A status in copyFailure leaves the buffer itself valid but makes createCopyWithNewTiming()
    // refuse it.
    std::shared_ptr<SampleBuffer> camera(std::optional<Status> copyFailure = std::nullopt) {
        return SampleBuffer::make({.imageBuffer = image,
                                   .timing = timing(7, 1000),
                                   .dataReadiness = SampleBuffer::DataReadiness::ready,
                                   .copyFailure = copyFailure});
    }
};

TEST_F(SampleBufferTest, ACopyWithNewTimingSharesThePixelsAndCarriesOnlyTheNewTiming) {
    auto original = camera();
    // The duration 1000/30000 is the same instant as the original's 1/30 but has other fields, so
    // identical() below can tell whether the copy took the new duration or kept the old one.
    const SampleTimingInfo slot{Time::make(1000, 30000), Time::make(123'456'789, 1'000'000'000),
                                Time::invalid()};

    auto copy = SampleBuffer::createCopyWithNewTiming(original, slot);

    ASSERT_TRUE(copy.has_value());
    ASSERT_NE(*copy, nullptr);
    EXPECT_NE(copy->get(), original.get());
    EXPECT_EQ((*copy)->imageBuffer(), image) << "the copy holds the same image object";
    EXPECT_EQ((*copy)->imageBuffer()->storageIdentity(), image->storageIdentity());
    EXPECT_EQ((*copy)->imageBuffer()->baseAddressOfPlane(0), image->baseAddressOfPlane(0));
    EXPECT_TRUE(identical((*copy)->presentationTimeStamp(), slot.presentationTimeStamp));
    EXPECT_TRUE(identical((*copy)->duration(), slot.duration));
    EXPECT_FALSE((*copy)->decodeTimeStamp().isValid());
    EXPECT_TRUE((*copy)->isValid());
    EXPECT_TRUE((*copy)->dataIsReady());
    EXPECT_TRUE(identical(original->presentationTimeStamp(), Time::make(7, 1000)))
        << "the original keeps its own timing";
}

TEST_F(SampleBufferTest, TwoCopiesOfOneBufferAreDistinctAndShareOneImage) {
    auto original = camera();
    auto first = SampleBuffer::createCopyWithNewTiming(original, timing(0, 30));
    auto second = SampleBuffer::createCopyWithNewTiming(original, timing(1, 30));
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(first->get(), second->get());
    EXPECT_EQ((*first)->imageBuffer(), (*second)->imageBuffer());
    // 1/30 less 0/30; each copy keeps its own time although the image is shared.
    EXPECT_EQ((*second)->presentationTimeStamp() - (*first)->presentationTimeStamp(),
              Time::make(1, 30));
}

TEST_F(SampleBufferTest, CopiesKeepReadinessAndAMissingImage) {
    // A buffer without an image and one whose data is not ready can still be copied; neither is a
    // reason to refuse.
    for (auto readiness : {SampleBuffer::DataReadiness::ready, SampleBuffer::DataReadiness::pending,
                           SampleBuffer::DataReadiness::failed}) {
        auto original = SampleBuffer::make({.imageBuffer = nullptr,
                                            .timing = timing(0, 1),
                                            .dataReadiness = readiness,
                                            .copyFailure = std::nullopt});
        auto copy = SampleBuffer::createCopyWithNewTiming(original, timing(5, 1));
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ((*copy)->dataReadiness(), readiness);
        EXPECT_EQ((*copy)->dataIsReady(), readiness == SampleBuffer::DataReadiness::ready);
        EXPECT_EQ((*copy)->imageBuffer(), nullptr);
    }
}

TEST_F(SampleBufferTest, RefusedCopiesReportWhy) {
    const Status refused{-12345};
    auto failing = camera(refused);
    auto invalidated = camera();
    invalidated->invalidate();

    struct Case {
        const char* name;
        std::shared_ptr<SampleBuffer> buffer;
        Status expected;
    };
    // A null or invalidated source is an invalid parameter, and a set failure status is passed on
    // unchanged. A success code cannot serve as an error, so it turns into unsupportedOperation().
    for (const auto& c : {
             Case{"no buffer", nullptr, Status::invalidParameter()},
             Case{"invalidated", invalidated, Status::invalidParameter()},
             Case{"made to fail", failing, refused},
             Case{"made to fail with a success code", camera(Status::success()),
                  Status::unsupportedOperation()},
         }) {
        SCOPED_TRACE(c.name);
        auto copy = SampleBuffer::createCopyWithNewTiming(c.buffer, timing(1, 30));
        ASSERT_FALSE(copy.has_value());
        EXPECT_EQ(copy.error(), c.expected);
    }
    EXPECT_FALSE(invalidated->isValid());
    EXPECT_TRUE(failing->isValid()) << "only its copies fail";
}

// Counts what it serves from the heap, so a test can see where a copy's memory comes from.
class CountingMemory final : public std::pmr::memory_resource {
  public:
    // Blocks handed out and not yet returned.
    int live = 0;

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        ++live;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        --live;
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    // Only the same object counts as equal, so a block may be returned only to the resource that
    // supplied it.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

TEST_F(SampleBufferTest, ACopyMadeFromGivenMemoryKeepsThatMemoryUntilItIsReleased) {
    auto memory = std::make_shared<CountingMemory>();
    std::weak_ptr<CountingMemory> watch = memory;
    // The source is a temporary that is gone after this statement, so the copy has to stand
    // without it.
    auto copy = SampleBuffer::createCopyWithNewTiming(camera(), timing(3, 30), memory);
    ASSERT_TRUE(copy.has_value());
    // The copy takes a single block from the given memory.
    EXPECT_EQ(memory->live, 1);
    EXPECT_EQ((*copy)->imageBuffer(), image);

    memory.reset();
    EXPECT_FALSE(watch.expired()) << "the copy holds its memory";
    EXPECT_TRUE(identical((*copy)->presentationTimeStamp(), Time::make(3, 30)));
    // Moving the pointer out empties the one in the result, so last is the only owner and its
    // reset really destroys the copy.
    auto last = std::move(*copy);
    {
        // Holds the resource across the reset; otherwise it would go with the copy and live could
        // not be read. Once held leaves this scope, nothing owns the resource and watch expires.
        auto held = watch.lock();
        last.reset();
        EXPECT_EQ(held->live, 0) << "the copy's block went back to its memory";
    }
    EXPECT_TRUE(watch.expired());

    auto refused = SampleBuffer::createCopyWithNewTiming(camera(Status{-1}), timing(3, 30),
                                                         std::make_shared<CountingMemory>());
    EXPECT_FALSE(refused.has_value());
}

}  // namespace
}  // namespace cm
