#include "platform/av/linux/V4l2VideoDataOutput.h"

#include "platform/av/CaptureConnection.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/cm/FourCC.h"
#include "platform/dispatch/Queue.h"

namespace av {

std::shared_ptr<V4l2VideoDataOutput> V4l2VideoDataOutput::make() {
    return std::make_shared<V4l2VideoDataOutput>(Token{});
}

V4l2VideoDataOutput::V4l2VideoDataOutput(Token) {}

std::vector<cm::FourCC> V4l2VideoDataOutput::availableVideoPixelFormatTypes() const {
    return {cm::pixelFormat420v};
}

void V4l2VideoDataOutput::setVideoSettings(VideoSettings settings) {
    std::lock_guard lock{mutex_};
    settings_ = std::move(settings);
}

VideoSettings V4l2VideoDataOutput::videoSettings() const {
    std::lock_guard lock{mutex_};
    return settings_;
}

void V4l2VideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
    std::lock_guard lock{mutex_};
    discardsLate_ = discard;
}

bool V4l2VideoDataOutput::alwaysDiscardsLateVideoFrames() const {
    std::lock_guard lock{mutex_};
    return discardsLate_;
}

void V4l2VideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
    std::shared_ptr<dispatch::Queue> queue) {
    std::lock_guard lock{mutex_};
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
    ++delegateGeneration_;
    framePending_.store(false);
}

std::shared_ptr<CaptureConnection> V4l2VideoDataOutput::connectionWithMediaType(
    MediaType mediaType) {
    std::lock_guard lock{mutex_};
    return mediaType == MediaType::video ? connection_ : nullptr;
}

void V4l2VideoDataOutput::attach() {
    std::lock_guard lock{mutex_};
    // V4L2 capture nodes do not mirror: the picture is what the sensor gives.
    connection_ = std::make_shared<CaptureConnection>(false);
}

void V4l2VideoDataOutput::detach() {
    std::lock_guard lock{mutex_};
    connection_.reset();
}

void V4l2VideoDataOutput::deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer) {
    bool discard = false;
    {
        std::lock_guard lock{mutex_};
        discard = discardsLate_;
    }
    if (discard && framePending_.exchange(true)) {
        post(sampleBuffer, true);
        return;
    }
    post(sampleBuffer, false);
}

void V4l2VideoDataOutput::drop() {
    post(nullptr, true);
}

void V4l2VideoDataOutput::post(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                               bool dropped) {
    std::shared_ptr<dispatch::Queue> queue;
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
    uint64_t generation = 0;
    {
        std::lock_guard lock{mutex_};
        if (!queue_ || !connection_) {
            framePending_.store(false);
            return;
        }
        queue = queue_;
        delegate = delegate_;
        generation = delegateGeneration_;
    }
    queue->async([self = shared_from_this(), delegate = std::move(delegate), generation,
                  sampleBuffer, dropped] {
        std::shared_ptr<CaptureConnection> connection;
        {
            std::lock_guard lock{self->mutex_};
            if (self->delegateGeneration_ != generation) {
                return;
            }
            connection = self->connection_;
        }
        if (!dropped) {
            self->framePending_.store(false);
        }
        auto target = delegate.lock();
        if (!target || !connection) {
            return;
        }
        if (dropped) {
            target->didDropSampleBuffer(self, sampleBuffer, connection);
        } else {
            target->didOutputSampleBuffer(self, sampleBuffer, connection);
        }
    });
}

}  // namespace av
