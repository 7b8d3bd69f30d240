#pragma once

#include <atomic>
#include <expected>
#include <memory>

#include "platform/av/Error.h"
#include "platform/av/linux/FrameConverter.h"
#include "platform/av/linux/Nv12Pool.h"
#include "platform/av/linux/V4l2CaptureDevice.h"

namespace av {

class CaptureLoop;
class V4l2CaptureSession;
class V4l2Device;
class V4l2VideoDataOutput;

// One run of a camera's frames: memory-mapped buffers queued on the node, streaming on, and a
// capture loop that waits for each filled buffer, converts it into an NV12 image from the pool,
// gives the buffer back and hands the image to the output. Its end (the object going) stops the
// loop, turns streaming off and frees the buffers.
//
// A node that goes away (ENODEV, an error or hang-up from poll) marks the device disconnected and
// posts the device-disconnected notification; any other failure posts the session's runtime
// error. Either way the loop ends and failed() turns true.
class V4l2Stream {
    struct Token {};

  public:
    static constexpr uint32_t bufferCount = 4;
    // How long one turn waits for a frame, so that stopping never waits longer.
    static constexpr int pollTimeoutMilliseconds = 200;

    static std::expected<std::unique_ptr<V4l2Stream>, Error> start(
        std::shared_ptr<V4l2CaptureDevice> device, std::shared_ptr<V4l2VideoDataOutput> output,
        std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop);
    V4l2Stream(Token, std::shared_ptr<V4l2CaptureDevice> device,
               std::shared_ptr<V4l2VideoDataOutput> output,
               std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop,
               std::shared_ptr<V4l2Device> node, V4l2CaptureDevice::StreamFormat format);
    ~V4l2Stream();
    V4l2Stream(const V4l2Stream&) = delete;
    V4l2Stream& operator=(const V4l2Stream&) = delete;

    bool failed() const { return failed_.load(); }
    // Images made for frames so far: a handful, however long the stream runs.
    uint64_t imagesAllocated() const { return pool_.allocations(); }

  private:
    bool turn();
    bool fault(int code);
    void take(const v4l2_buffer& buffer);

    const std::shared_ptr<V4l2CaptureDevice> device_;
    const std::shared_ptr<V4l2VideoDataOutput> output_;
    const std::weak_ptr<V4l2CaptureSession> session_;
    const std::unique_ptr<CaptureLoop> loop_;
    const std::shared_ptr<V4l2Device> node_;
    const V4l2CaptureDevice::StreamFormat format_;
    Nv12Pool pool_;             // capture loop
    FrameConverter converter_;  // capture loop
    std::atomic<bool> failed_{false};
};

}  // namespace av
