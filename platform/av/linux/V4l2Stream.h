#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/av/Error.h"
#include "platform/av/linux/FrameConverter.h"
#include "platform/av/linux/Nv12Pool.h"
#include "platform/av/linux/V4l2CaptureDevice.h"
#include "platform/av/linux/V4l2StreamCounts.h"

namespace cm {
class PixelBuffer;
}

namespace av {

class CaptureLoop;
class V4l2BufferLoans;
class V4l2CaptureSession;
class V4l2Device;
class V4l2VideoDataOutput;

// One run of a camera's frames: memory-mapped buffers queued on the node, streaming on, and a
// capture loop that waits for each filled buffer and hands an NV12 image of it to the output.
// An NV12 frame is the driver's buffer itself, lent out until the last reference to the image
// goes; a YUYV or MJPEG frame is converted into an image from the pool and its buffer given back
// at once. Its end (the object going) stops the loop, turns streaming off, frees the buffers
// (once the lent ones are back) and logs one line of what became of the frames.
//
// A buffer the driver marks as an error, one with no bytes and one whose payload makes no whole
// image are dropped and counted; so are the frames the camera skipped (gaps in the sequence
// numbers), and the output is told of a drop so that the next frame delivered is marked
// discontinuous.
//
// A node that goes away (ENODEV, an error or hang-up from poll) marks the device disconnected and
// posts the device-disconnected notification; any other failure posts the session's runtime
// error. Either way the loop ends and failed() turns true. The failed call is logged with the node,
// the request and the errno, once: the loop ends on it.
class V4l2Stream {
    struct Token {};

  public:
    using Log = std::function<void(const std::string&)>;

    // Buffers asked of the driver. A converted frame's buffer is back before the next one is
    // dequeued; a lent one is held by the pacing (one), a send in flight (one) and a frame on its
    // way to the delegate (one), and the camera should still find buffers to fill.
    static constexpr uint32_t convertedBufferCount = 4;
    static constexpr uint32_t lentBufferCount = 8;
    // How long one turn waits for a frame, so that stopping never waits longer.
    static constexpr int pollTimeoutMilliseconds = 200;

    static std::expected<std::unique_ptr<V4l2Stream>, Error> start(
        std::shared_ptr<V4l2CaptureDevice> device, std::shared_ptr<V4l2VideoDataOutput> output,
        std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop, Log log = {});
    V4l2Stream(Token, std::shared_ptr<V4l2CaptureDevice> device,
               std::shared_ptr<V4l2VideoDataOutput> output,
               std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop,
               std::shared_ptr<V4l2Device> node, V4l2CaptureDevice::StreamFormat format, Log log);
    ~V4l2Stream();
    V4l2Stream(const V4l2Stream&) = delete;
    V4l2Stream& operator=(const V4l2Stream&) = delete;

    bool failed() const { return failed_.load(); }
    // Whether frames of this format go out as the driver's buffers themselves.
    static bool lendsBuffers(uint32_t pixelFormat);

  private:
    bool turn();
    bool fault(const char* call, int code);
    // Whether the buffer was lent out with its frame (else it is ours to queue again).
    bool take(const v4l2_buffer& buffer);
    std::shared_ptr<cm::PixelBuffer> lend(const v4l2_buffer& buffer, std::size_t used,
                                          bool& loaned);
    void noteSequence(uint32_t sequence);

    const std::shared_ptr<V4l2CaptureDevice> device_;
    const std::shared_ptr<V4l2VideoDataOutput> output_;
    const std::weak_ptr<V4l2CaptureSession> session_;
    const std::unique_ptr<CaptureLoop> loop_;
    const std::shared_ptr<V4l2Device> node_;
    const V4l2CaptureDevice::StreamFormat format_;
    const Log log_;
    const std::shared_ptr<V4l2BufferLoans> loans_;
    Nv12Pool pool_;                         // capture loop
    FrameConverter converter_;              // capture loop
    V4l2StreamCounts counts_;               // capture loop
    std::optional<uint32_t> lastSequence_;  // capture loop
    std::atomic<bool> failed_{false};
};

}  // namespace av
