#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <memory_resource>
#include <optional>

#include "platform/cm/SampleTimingInfo.h"
#include "platform/cm/Status.h"

namespace cm {

class PixelBuffer;

// One video sample: an optional image, its timing, whether its data is there yet, and whether
// the buffer is still valid. A reference type, passed between queues by shared pointer; copies
// with new timing share the image rather than duplicate it.
class SampleBuffer {
    struct Token {};

  public:
    enum class DataReadiness { ready, pending, failed };

    struct Contents {
        std::shared_ptr<PixelBuffer> imageBuffer;
        SampleTimingInfo timing;
        DataReadiness dataReadiness = DataReadiness::ready;
        // When set, every copy made from this buffer fails with this status: how tests reach
        // the path where the platform refuses a copy. A success code here still fails, as
        // unsupportedOperation.
        std::optional<Status> copyFailure;
    };

    static std::shared_ptr<SampleBuffer> make(Contents contents);
    SampleBuffer(Token, Contents contents);
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // A copy of buffer, with the same image, readiness and copy option, whose one sample has the
    // given timing. Fails with invalidParameter for no buffer or an invalidated one, and with the
    // buffer's copy failure when it has one. The copy's memory comes from memory when one is
    // given, which the copy then keeps alive until it is released, and from the heap otherwise.
    static std::expected<std::shared_ptr<SampleBuffer>, Status> createCopyWithNewTiming(
        const std::shared_ptr<SampleBuffer>& buffer, const SampleTimingInfo& timing,
        std::shared_ptr<std::pmr::memory_resource> memory = nullptr);

    bool isValid() const { return valid_.load(); }
    // Marks the buffer unusable, as a producer does when the data behind it goes away.
    void invalidate() { valid_.store(false); }
    DataReadiness dataReadiness() const { return contents_.dataReadiness; }
    bool dataIsReady() const { return contents_.dataReadiness == DataReadiness::ready; }
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return contents_.imageBuffer; }

    Time presentationTimeStamp() const { return contents_.timing.presentationTimeStamp; }
    Time duration() const { return contents_.timing.duration; }
    Time decodeTimeStamp() const { return contents_.timing.decodeTimeStamp; }

  private:
    const Contents contents_;
    std::atomic<bool> valid_{true};
};

}  // namespace cm
