/*
 * Wraps one open V4L2 node, turning its ioctls into calls that return either a value or the errno.
 * For capture, a caller sets the format and interval, maps and queues the buffers, switches the
 * stream on, then polls, dequeues a filled buffer and queues it again. buffers_ and detached_ run
 * in parallel, indexed by the driver's buffer number, and record which mappings this object still
 * has to unmap. A detached buffer outlives the device and belongs to whoever detached it.
 */
#include "platform/av/linux/V4l2Device.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform/av/linux/V4l2Calls.h"

namespace av {

namespace {

// Far beyond any camera's lists; a driver that keeps answering past them is not believed.
constexpr uint32_t maxFormats = 64;
constexpr uint32_t maxSizes = 256;
constexpr uint32_t maxIntervals = 256;

// Clears the whole structure, unions and reserved fields included, because V4L2 expects reserved
// fields to be zero. T must be a plain C structure.
template <typename T>
T zeroed() {
    T value;
    std::memset(&value, 0, sizeof value);
    return value;
}

}  // namespace

std::expected<std::unique_ptr<V4l2Device>, int> V4l2Device::open(std::shared_ptr<V4l2Calls> calls,
                                                                 const std::string& path) {
    // Read and write access is needed because the buffers are later mapped shared and writable. A
    // node the user may only read therefore counts as refused.
    const int fd = calls->open(path, O_RDWR);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    return std::make_unique<V4l2Device>(Token{}, std::move(calls), fd, path);
}

V4l2Device::V4l2Device(Token, std::shared_ptr<V4l2Calls> calls, int fd, std::string path)
    : calls_(std::move(calls)), fd_(fd), path_(std::move(path)) {}

// The buffers go first, since giving them back to the driver needs the descriptor to be open
// still.
V4l2Device::~V4l2Device() {
    releaseBuffers();
    calls_->close(fd_);
}

std::expected<void, int> V4l2Device::call(unsigned long request, void* argument) {
    if (calls_->ioctl(fd_, request, argument) < 0) {
        return std::unexpected(errno);
    }
    return {};
}

std::expected<v4l2_capability, int> V4l2Device::capabilities() {
    auto capability = zeroed<v4l2_capability>();
    if (auto done = call(VIDIOC_QUERYCAP, &capability); !done) {
        return std::unexpected(done.error());
    }
    return capability;
}

bool V4l2Device::capturesVideo(const v4l2_capability& capability) {
    // capabilities covers the whole physical device, device_caps just this node. A camera's
    // metadata node can show video capture in the first but not in the second, so the second
    // decides whenever the driver supplies it.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                              ? capability.device_caps
                              : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

std::expected<std::vector<V4l2PixelFormat>, int> V4l2Device::enumerateFormats() {
    std::vector<V4l2PixelFormat> formats;
    for (uint32_t index = 0; index < maxFormats; ++index) {
        auto description = zeroed<v4l2_fmtdesc>();
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (auto done = call(VIDIOC_ENUM_FMT, &description); !done) {
            // EINVAL is how V4L2 marks the end of a list. Another error fails the whole call, and
            // the formats read so far are dropped.
            if (done.error() == EINVAL) {
                break;
            }
            return std::unexpected(done.error());
        }
        formats.push_back({description.pixelformat, enumerateSizes(description.pixelformat)});
    }
    return formats;
}

std::vector<V4l2FrameSize> V4l2Device::enumerateSizes(uint32_t pixelFormat) {
    std::vector<V4l2FrameSize> sizes;
    for (uint32_t index = 0; index < maxSizes; ++index) {
        auto size = zeroed<v4l2_frmsizeenum>();
        size.index = index;
        size.pixel_format = pixelFormat;
        // Here an error of any kind just ends the list, so a driver that cannot list sizes yields
        // a format with no sizes.
        if (!call(VIDIOC_ENUM_FRAMESIZES, &size)) {
            break;
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({size.discrete.width, size.discrete.height, {}});
        } else {
            // A span of sizes: the largest stands for it, as a camera's full picture.
            sizes.push_back({size.stepwise.max_width, size.stepwise.max_height, {}});
            // A span is answered once, at index 0, and covers all sizes. A span from 640x480 to
            // 1920x1080 thus becomes the single entry 1920x1080.
            break;
        }
    }
    for (auto& size : sizes) {
        size.intervals = enumerateIntervals(pixelFormat, size.width, size.height);
    }
    return sizes;
}

std::vector<V4l2FrameInterval> V4l2Device::enumerateIntervals(uint32_t pixelFormat, uint32_t width,
                                                              uint32_t height) {
    std::vector<V4l2FrameInterval> intervals;
    for (uint32_t index = 0; index < maxIntervals; ++index) {
        auto interval = zeroed<v4l2_frmivalenum>();
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        if (!call(VIDIOC_ENUM_FRAMEINTERVALS, &interval)) {
            break;
        }
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // Each entry is a shortest and a longest frame time. A fixed 1/30 s is stored as both
            // ends, while a span from 1/60 to 1/5 s means 60 down to 5 frames a second.
            intervals.push_back({interval.discrete, interval.discrete});
        } else {
            intervals.push_back({interval.stepwise.min, interval.stepwise.max});
            break;
        }
    }
    return intervals;
}

std::expected<v4l2_pix_format, int> V4l2Device::format() {
    auto format = zeroed<v4l2_format>();
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (auto done = call(VIDIOC_G_FMT, &format); !done) {
        return std::unexpected(done.error());
    }
    return format.fmt.pix;
}

std::expected<v4l2_pix_format, int> V4l2Device::setFormat(uint32_t pixelFormat, uint32_t width,
                                                          uint32_t height) {
    auto format = zeroed<v4l2_format>();
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (auto done = call(VIDIOC_S_FMT, &format); !done) {
        return std::unexpected(done.error());
    }
    // The driver may change what was asked to the nearest it supports and still report success, so
    // callers must use the returned size, pixel format and line length, not their own request.
    return format.fmt.pix;
}

std::expected<v4l2_fract, int> V4l2Device::frameInterval() {
    auto parameters = zeroed<v4l2_streamparm>();
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (auto done = call(VIDIOC_G_PARM, &parameters); !done) {
        return std::unexpected(done.error());
    }
    return parameters.parm.capture.timeperframe;
}

std::expected<v4l2_fract, int> V4l2Device::setFrameInterval(v4l2_fract interval) {
    auto parameters = zeroed<v4l2_streamparm>();
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe = interval;
    if (auto done = call(VIDIOC_S_PARM, &parameters); !done) {
        return std::unexpected(done.error());
    }
    // Likewise the interval the driver settled on: asking for 1/60 s may give back 1/30 s.
    return parameters.parm.capture.timeperframe;
}

// A count of 0 frees the driver's buffers. The driver writes the number it granted into
// request.count: asked for 4 and granted 2, the call frees them and returns ENOMEM. The test for
// count above 0 keeps the freeing call from recursing further.
std::expected<void, int> V4l2Device::requestBuffers(uint32_t count) {
    auto request = zeroed<v4l2_requestbuffers>();
    request.count = count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (auto done = call(VIDIOC_REQBUFS, &request); !done) {
        return std::unexpected(done.error());
    }
    if (count > 0 && request.count < count) {
        // Fewer than asked would starve the capture thread; give them back.
        (void)requestBuffers(0);
        return std::unexpected(ENOMEM);
    }
    return {};
}

// buffers_ must be empty on entry, because a buffer's place in it has to equal the driver's index.
// Queuing begins only once all the buffers are mapped.
std::expected<void, int> V4l2Device::mapAndQueueBuffers(uint32_t count) {
    if (auto done = requestBuffers(count); !done) {
        return done;
    }
    for (uint32_t index = 0; index < count; ++index) {
        auto buffer = zeroed<v4l2_buffer>();
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        auto done = call(VIDIOC_QUERYBUF, &buffer);
        void* data = MAP_FAILED;
        if (done && buffer.length > 0) {
            data = calls_->mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                static_cast<off_t>(buffer.m.offset));
        }
        if (!done || data == MAP_FAILED) {
            // errno is read before releaseBuffers, whose own system calls could overwrite it. A
            // buffer of length zero is never mapped and sets no errno, so it is reported as
            // EINVAL.
            const int error = done ? (buffer.length > 0 ? errno : EINVAL) : done.error();
            releaseBuffers();
            return std::unexpected(error);
        }
        buffers_.push_back({static_cast<uint8_t*>(data), buffer.length});
        detached_.push_back(false);
    }
    for (uint32_t index = 0; index < count; ++index) {
        if (auto done = queueBuffer(index); !done) {
            releaseBuffers();
            return done;
        }
    }
    return {};
}

void V4l2Device::releaseBuffers() {
    if (buffers_.empty()) {
        return;
    }
    for (std::size_t index = 0; index < buffers_.size(); ++index) {
        // A detached buffer's address now holds memory owned by the caller of detachBuffer;
        // unmapping it here would pull it from under that owner.
        if (!detached_[index]) {
            calls_->munmap(buffers_[index].data, buffers_[index].length);
        }
    }
    // The mappings are gone before the driver is asked to free its buffers, because a driver may
    // refuse while they are still mapped.
    buffers_.clear();
    detached_.clear();
    (void)requestBuffers(0);
}

// Replaces the driver's memory with a private copy at the same address, so pointers already handed
// out stay valid after the device is gone. The caller then owns the memory and must unmap it by
// the returned address and length. The buffer should be a dequeued one, or the driver may be
// writing while it is copied. An unknown index or a second detach gives EINVAL.
std::expected<V4l2Device::Buffer, int> V4l2Device::detachBuffer(uint32_t index) {
    if (index >= buffers_.size() || detached_[index]) {
        return std::unexpected(EINVAL);
    }
    const Buffer buffer = buffers_[index];
    // Anonymous memory, not the node's: it never goes through the system-call seam.
    void* copy =
        ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) {
        return std::unexpected(errno);
    }
    std::memcpy(copy, buffer.data, buffer.length);
    // Moving the copy onto the buffer's address replaces the driver's mapping there at once.
    if (::mremap(copy, buffer.length, buffer.length, MREMAP_MAYMOVE | MREMAP_FIXED, buffer.data) ==
        MAP_FAILED) {
        // Saved first, because the munmap that discards the copy may change errno.
        const int error = errno;
        ::munmap(copy, buffer.length);
        return std::unexpected(error);
    }
    // From here on releaseBuffers leaves this address alone, and frames the driver writes to this
    // index no longer show up there.
    detached_[index] = true;
    return buffer;
}

std::expected<void, int> V4l2Device::streamOn() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return call(VIDIOC_STREAMON, &type);
}

// Stopping takes all buffers out of the driver's queues, filled or not, so they must be queued
// again before another streamOn.
std::expected<void, int> V4l2Device::streamOff() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return call(VIDIOC_STREAMOFF, &type);
}

// The returned buffer is the caller's to read until queueBuffer hands it back. The node is opened
// without O_NONBLOCK, so this may wait for a frame; polling first bounds the wait.
std::expected<v4l2_buffer, int> V4l2Device::dequeueBuffer() {
    auto buffer = zeroed<v4l2_buffer>();
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (auto done = call(VIDIOC_DQBUF, &buffer); !done) {
        return std::unexpected(done.error());
    }
    // Callers use the index to find the mapping, so one beyond buffers_ must not get through.
    if (buffer.index >= buffers_.size()) {
        // A buffer we never mapped: the driver is confused; treat it as an I/O fault.
        return std::unexpected(EIO);
    }
    return buffer;
}

std::expected<void, int> V4l2Device::queueBuffer(uint32_t index) {
    auto buffer = zeroed<v4l2_buffer>();
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    return call(VIDIOC_QBUF, &buffer);
}

// A result of 0 means the timeout passed. Otherwise the caller must test the bits, since POLLERR
// and POLLHUP can be set without having been asked for. A negative timeout waits without limit.
std::expected<short, int> V4l2Device::poll(short events, int timeoutMilliseconds) {
    struct pollfd entry {
        fd_, events, 0
    };
    const int ready = calls_->poll(&entry, 1, timeoutMilliseconds);
    if (ready < 0) {
        return std::unexpected(errno);
    }
    return ready == 0 ? short{0} : entry.revents;
}

}  // namespace av
