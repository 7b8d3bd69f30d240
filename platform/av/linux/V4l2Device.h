#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace av {

class V4l2Calls;

// What a driver says about one frame interval of a size: a discrete interval (minimum equals
// maximum) or a stepwise or continuous span. Fractions are seconds, as the driver reports them.
struct V4l2FrameInterval {
    v4l2_fract minimum{};
    v4l2_fract maximum{};
};

struct V4l2FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<V4l2FrameInterval> intervals;
};

// One pixel format a capture node lists, with every size and its intervals, in the driver's order.
struct V4l2PixelFormat {
    uint32_t pixelFormat = 0;
    std::vector<V4l2FrameSize> sizes;
};

// One open V4L2 device node and the ioctls the capture back-end uses on it, through the V4l2Calls
// seam; it knows devices and buffers, not cameras. Failures are the errno of the failing call.
// The node is closed, and any buffers unmapped and released, when the object goes. One thread at
// a time, except that the capture thread may dequeue and queue buffers while another thread only
// reads what it already holds, and any thread may queue a buffer (one ioctl, which the driver
// orders against the others).
class V4l2Device {
    struct Token {};

  public:
    struct Buffer {
        uint8_t* data = nullptr;
        std::size_t length = 0;
    };

    static std::expected<std::unique_ptr<V4l2Device>, int> open(std::shared_ptr<V4l2Calls> calls,
                                                                const std::string& path);
    V4l2Device(Token, std::shared_ptr<V4l2Calls> calls, int fd, std::string path);
    ~V4l2Device();
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    const std::string& path() const { return path_; }

    std::expected<v4l2_capability, int> capabilities();
    // Whether the node captures video frames (a camera's metadata node does not).
    static bool capturesVideo(const v4l2_capability& capability);

    // Every capture format with its sizes and intervals. A driver that never ends a list is cut
    // off after a bounded number of answers.
    std::expected<std::vector<V4l2PixelFormat>, int> enumerateFormats();

    std::expected<v4l2_pix_format, int> format();
    // The driver may adjust the request; the answer is what it took.
    std::expected<v4l2_pix_format, int> setFormat(uint32_t pixelFormat, uint32_t width,
                                                  uint32_t height);
    std::expected<v4l2_fract, int> frameInterval();
    std::expected<v4l2_fract, int> setFrameInterval(v4l2_fract interval);

    // Asks for `count` memory-mapped buffers, maps and queues every one. A count of 0 (or
    // releaseBuffers) gives them back. Whether the queue is free can be asked with a count of 0.
    std::expected<void, int> requestBuffers(uint32_t count);
    std::expected<void, int> mapAndQueueBuffers(uint32_t count);
    void releaseBuffers();
    const std::vector<Buffer>& buffers() const { return buffers_; }
    // Puts a copy of buffer `index`'s bytes in memory of the process's own at the same address,
    // in one step, so that whoever reads there keeps reading the same bytes while the driver's
    // buffer is unmapped (and can be freed with the others). The memory then belongs to the
    // caller, who unmaps it with munmap; releaseBuffers leaves it alone.
    std::expected<Buffer, int> detachBuffer(uint32_t index);

    std::expected<void, int> streamOn();
    std::expected<void, int> streamOff();
    // The next filled buffer; EAGAIN when none is ready.
    std::expected<v4l2_buffer, int> dequeueBuffer();
    std::expected<void, int> queueBuffer(uint32_t index);
    // The poll events of the node within the timeout (0 when none); errno on failure.
    std::expected<short, int> poll(short events, int timeoutMilliseconds);

  private:
    std::expected<void, int> call(unsigned long request, void* argument);
    std::vector<V4l2FrameSize> enumerateSizes(uint32_t pixelFormat);
    std::vector<V4l2FrameInterval> enumerateIntervals(uint32_t pixelFormat, uint32_t width,
                                                      uint32_t height);

    const std::shared_ptr<V4l2Calls> calls_;
    const int fd_;
    const std::string path_;
    std::vector<Buffer> buffers_;
    std::vector<bool> detached_;
};

}  // namespace av
