#include "platform/av/linux/V4l2Stream.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/av/CaptureNotifications.h"
#include "platform/av/linux/CaptureLoop.h"
#include "platform/av/linux/CaptureNotifier.h"
#include "platform/av/linux/FrameConverter.h"
#include "platform/av/linux/V4l2BufferLoans.h"
#include "platform/av/linux/V4l2CaptureError.h"
#include "platform/av/linux/V4l2CaptureSession.h"
#include "platform/av/linux/V4l2Device.h"
#include "platform/av/linux/V4l2VideoDataOutput.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"

namespace av {

namespace {

// The driver stamps buffers on CLOCK_MONOTONIC, the host clock.
cm::Time hostTimeOf(const timeval& stamp) {
    return cm::Time::make(int64_t{stamp.tv_sec} * 1'000'000'000 + int64_t{stamp.tv_usec} * 1'000,
                          1'000'000'000);
}

// A sequence number this far ahead of the last one is a driver that started counting again, not
// two billion lost frames.
constexpr uint32_t largestGap = 1u << 31;

// The log line of a failed call on a node: "/dev/video0: VIDIOC_DQBUF failed: Input/output
// error (errno 5)".
std::string failureLine(const std::string& path, const char* call, int code) {
    return path + ": " + call + " failed: " + std::strerror(code) + " (errno " +
           std::to_string(code) + ")";
}

}  // namespace

bool V4l2Stream::lendsBuffers(uint32_t pixelFormat) {
    return pixelFormat == V4L2_PIX_FMT_NV12;
}

std::expected<std::unique_ptr<V4l2Stream>, Error> V4l2Stream::start(
    std::shared_ptr<V4l2CaptureDevice> device, std::shared_ptr<V4l2VideoDataOutput> output,
    std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop, Log log) {
    auto streaming = device->beginStreaming();
    if (!streaming) {
        return std::unexpected(streaming.error());
    }
    auto [node, format] = std::move(*streaming);
    auto failure = [&](const char* call, int code) {
        if (log) {
            log(failureLine(device->path(), call, code));
        }
        node->releaseBuffers();
        device->streamingEnded();
        if (V4l2CaptureError::meansDisconnected(code)) {
            device->markDisconnected();
        }
        return std::unexpected(V4l2CaptureError::from(code, device->path(), ""));
    };
    const uint32_t count =
        lendsBuffers(format.pixelFormat) ? lentBufferCount : convertedBufferCount;
    if (auto mapped = node->mapAndQueueBuffers(count); !mapped) {
        return failure("VIDIOC_REQBUFS/QUERYBUF/QBUF or mmap", mapped.error());
    }
    if (auto on = node->streamOn(); !on) {
        return failure("VIDIOC_STREAMON", on.error());
    }
    auto stream = std::make_unique<V4l2Stream>(Token{}, std::move(device), std::move(output),
                                               std::move(session), std::move(loop), std::move(node),
                                               format, std::move(log));
    // The loop is the stream's own and stops before the stream goes, so it may hold it plainly.
    stream->loop_->start([raw = stream.get()] { return raw->turn(); });
    return stream;
}

V4l2Stream::V4l2Stream(Token, std::shared_ptr<V4l2CaptureDevice> device,
                       std::shared_ptr<V4l2VideoDataOutput> output,
                       std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop,
                       std::shared_ptr<V4l2Device> node, V4l2CaptureDevice::StreamFormat format,
                       Log log)
    : device_(std::move(device)),
      output_(std::move(output)),
      session_(std::move(session)),
      loop_(std::move(loop)),
      node_(std::move(node)),
      format_(format),
      log_(std::move(log)),
      loans_(V4l2BufferLoans::make(node_)) {}

V4l2Stream::~V4l2Stream() {
    loop_->stop();
    // Frames still held keep their bytes in memory of their own, so every buffer can go now;
    // none goes back to the driver once streaming is off.
    const bool detached = loans_->stop();
    (void)node_->streamOff();
    if (detached) {
        node_->releaseBuffers();
    } else if (log_) {
        log_(device_->path() + ": " + std::to_string(loans_->outstanding()) +
             " frames still held could not be moved out of the camera's buffers; those are freed "
             "with the frames");
    }
    device_->streamingEnded();
    if (log_) {
        log_(counts_.summary(format_.width, format_.height, format_.pixelFormat));
        if (lendsBuffers(format_.pixelFormat)) {
            // How close the stream came to leaving the camera no buffer to fill.
            log_(device_->path() + ": at most " + std::to_string(loans_->mostOutstanding()) +
                 " of " + std::to_string(lentBufferCount) + " buffers were out with frames");
        }
    }
}

bool V4l2Stream::turn() {
    auto events = node_->poll(POLLIN, pollTimeoutMilliseconds);
    if (!events) {
        return events.error() == EINTR || fault("poll", events.error());
    }
    if ((*events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // What poll says of a node whose camera went away.
        return fault("poll", ENODEV);
    }
    if ((*events & POLLIN) == 0) {
        return true;
    }
    if (const int failure = loans_->failure(); failure != 0) {
        return fault("VIDIOC_QBUF", failure);
    }
    auto buffer = node_->dequeueBuffer();
    if (!buffer) {
        return buffer.error() == EAGAIN || buffer.error() == EINTR ||
               fault("VIDIOC_DQBUF", buffer.error());
    }
    if (take(*buffer)) {
        return true;
    }
    if (auto queued = node_->queueBuffer(buffer->index); !queued) {
        return fault("VIDIOC_QBUF", queued.error());
    }
    return true;
}

void V4l2Stream::noteSequence(uint32_t sequence) {
    if (lastSequence_) {
        const uint32_t step = sequence - *lastSequence_;
        if (step > 1 && step < largestGap) {
            counts_.lost += step - 1;
            // The skipped frames count as one drop, which marks the next delivery discontinuous.
            output_->drop();
        }
    }
    lastSequence_ = sequence;
}

std::shared_ptr<cm::PixelBuffer> V4l2Stream::lend(const v4l2_buffer& buffer, std::size_t used,
                                                  bool& loaned) {
    const std::size_t width = format_.width;
    const std::size_t height = format_.height;
    const std::size_t stride =
        FrameConverter::nv12Pitch(format_.width, format_.height, format_.bytesPerLine, used);
    if (stride == 0 || width > INT32_MAX || height > INT32_MAX) {
        return nullptr;
    }
    auto loan = loans_->lend(buffer.index);
    if (!loan) {
        return nullptr;
    }
    loaned = true;
    uint8_t* data = node_->buffers()[buffer.index].data;
    auto image = cm::PixelBuffer::makeWrapping(cm::pixelFormat420v, static_cast<int32_t>(width),
                                               static_cast<int32_t>(height), {data, stride},
                                               {data + stride * height, stride}, std::move(loan));
    return image ? *image : nullptr;
}

bool V4l2Stream::take(const v4l2_buffer& buffer) {
    ++counts_.received;
    noteSequence(buffer.sequence);
    const auto& mapped = node_->buffers()[buffer.index];
    const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapped.length);
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0) {
        ++counts_.flagged;
        output_->drop();
        return false;
    }
    if (used == 0) {
        ++counts_.empty;
        output_->drop();
        return false;
    }
    std::shared_ptr<cm::PixelBuffer> image;
    bool lent = false;
    if (lendsBuffers(format_.pixelFormat)) {
        // Once a loan is made, letting go of it (here, or with the frame) gives the buffer back.
        image = lend(buffer, used, lent);
    } else if ((image = pool_.take(format_.width, format_.height)) == nullptr) {
        ++counts_.unplaced;
        output_->drop();
        return false;
    } else if (!converter_.convert(format_.pixelFormat, format_.width, format_.height,
                                   format_.bytesPerLine, mapped.data, used, *image)) {
        image = nullptr;
    }
    if (!image) {
        ++counts_.damaged;
        output_->drop();
        return lent;
    }
    cm::SampleBuffer::Contents contents;
    contents.imageBuffer = std::move(image);
    contents.timing.duration = format_.frameDuration;
    contents.timing.presentationTimeStamp = hostTimeOf(buffer.timestamp);
    output_->deliver(cm::SampleBuffer::make(std::move(contents)));
    return lent;
}

bool V4l2Stream::fault(const char* call, int code) {
    // Logged once: the loop ends on the first failure, so no frame after it can fail again.
    if (log_) {
        log_(failureLine(device_->path(), call, code));
    }
    failed_.store(true);
    if (V4l2CaptureError::meansDisconnected(code)) {
        device_->markDisconnected();
        CaptureNotifier::post(captureDeviceWasDisconnectedNotification, device_);
    } else if (auto session = session_.lock()) {
        session->setRuntimeError(V4l2CaptureError::from(code, device_->path(), ""));
        CaptureNotifier::post(captureSessionRuntimeErrorNotification, session);
    }
    return false;
}

}  // namespace av
