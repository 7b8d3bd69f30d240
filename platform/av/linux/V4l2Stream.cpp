#include "platform/av/linux/V4l2Stream.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/av/CaptureNotifications.h"
#include "platform/av/linux/CaptureLoop.h"
#include "platform/av/linux/CaptureNotifier.h"
#include "platform/av/linux/FrameConverter.h"
#include "platform/av/linux/V4l2CaptureError.h"
#include "platform/av/linux/V4l2CaptureSession.h"
#include "platform/av/linux/V4l2Device.h"
#include "platform/av/linux/V4l2VideoDataOutput.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"

namespace av {

namespace {

// The driver stamps buffers on CLOCK_MONOTONIC, the host clock.
cm::Time hostTimeOf(const timeval& stamp) {
    return cm::Time::make(int64_t{stamp.tv_sec} * 1'000'000'000 + int64_t{stamp.tv_usec} * 1'000,
                          1'000'000'000);
}

}  // namespace

std::expected<std::unique_ptr<V4l2Stream>, Error> V4l2Stream::start(
    std::shared_ptr<V4l2CaptureDevice> device, std::shared_ptr<V4l2VideoDataOutput> output,
    std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop) {
    auto streaming = device->beginStreaming();
    if (!streaming) {
        return std::unexpected(streaming.error());
    }
    auto [node, format] = std::move(*streaming);
    auto failure = [&](int code) {
        node->releaseBuffers();
        device->streamingEnded();
        if (V4l2CaptureError::meansDisconnected(code)) {
            device->markDisconnected();
        }
        return std::unexpected(V4l2CaptureError::from(code, device->path(), ""));
    };
    if (auto mapped = node->mapAndQueueBuffers(bufferCount); !mapped) {
        return failure(mapped.error());
    }
    if (auto on = node->streamOn(); !on) {
        return failure(on.error());
    }
    auto stream =
        std::make_unique<V4l2Stream>(Token{}, std::move(device), std::move(output),
                                     std::move(session), std::move(loop), std::move(node), format);
    // The loop is the stream's own and stops before the stream goes, so it may hold it plainly.
    stream->loop_->start([raw = stream.get()] { return raw->turn(); });
    return stream;
}

V4l2Stream::V4l2Stream(Token, std::shared_ptr<V4l2CaptureDevice> device,
                       std::shared_ptr<V4l2VideoDataOutput> output,
                       std::weak_ptr<V4l2CaptureSession> session, std::unique_ptr<CaptureLoop> loop,
                       std::shared_ptr<V4l2Device> node, V4l2CaptureDevice::StreamFormat format)
    : device_(std::move(device)),
      output_(std::move(output)),
      session_(std::move(session)),
      loop_(std::move(loop)),
      node_(std::move(node)),
      format_(format) {}

V4l2Stream::~V4l2Stream() {
    loop_->stop();
    (void)node_->streamOff();
    node_->releaseBuffers();
    device_->streamingEnded();
}

bool V4l2Stream::turn() {
    auto events = node_->poll(POLLIN, pollTimeoutMilliseconds);
    if (!events) {
        return events.error() == EINTR || fault(events.error());
    }
    if ((*events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // What poll says of a node whose camera went away.
        return fault(ENODEV);
    }
    if ((*events & POLLIN) == 0) {
        return true;
    }
    auto buffer = node_->dequeueBuffer();
    if (!buffer) {
        return buffer.error() == EAGAIN || buffer.error() == EINTR || fault(buffer.error());
    }
    take(*buffer);
    if (auto queued = node_->queueBuffer(buffer->index); !queued) {
        return fault(queued.error());
    }
    return true;
}

void V4l2Stream::take(const v4l2_buffer& buffer) {
    const auto& mapped = node_->buffers()[buffer.index];
    const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapped.length);
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0 || used == 0) {
        output_->drop();
        return;
    }
    auto image = pool_.take(format_.width, format_.height);
    if (!image || !converter_.convert(format_.pixelFormat, format_.width, format_.height,
                                      format_.bytesPerLine, mapped.data, used, *image)) {
        output_->drop();
        return;
    }
    cm::SampleBuffer::Contents contents;
    contents.imageBuffer = std::move(image);
    contents.timing.duration = format_.frameDuration;
    contents.timing.presentationTimeStamp = hostTimeOf(buffer.timestamp);
    output_->deliver(cm::SampleBuffer::make(std::move(contents)));
}

bool V4l2Stream::fault(int code) {
    failed_.store(true);
    if (V4l2CaptureError::meansDisconnected(code)) {
        device_->markDisconnected();
        CaptureNotifier::post(captureDeviceWasDisconnectedNotification, device_);
    } else if (auto session = session_.lock()) {
        CaptureNotifier::post(captureSessionRuntimeErrorNotification, session);
    }
    return false;
}

}  // namespace av
