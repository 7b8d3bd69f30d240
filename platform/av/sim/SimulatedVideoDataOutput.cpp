#include "platform/av/sim/SimulatedVideoDataOutput.h"

#include "platform/av/CaptureConnection.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/dispatch/Queue.h"

namespace av {

std::shared_ptr<SimulatedVideoDataOutput> SimulatedVideoDataOutput::make(
    std::vector<cm::FourCC> pixelFormats) {
    return std::make_shared<SimulatedVideoDataOutput>(Token{}, std::move(pixelFormats));
}

SimulatedVideoDataOutput::SimulatedVideoDataOutput(Token, std::vector<cm::FourCC> pixelFormats)
    : pixelFormats_(std::move(pixelFormats)) {}

std::vector<cm::FourCC> SimulatedVideoDataOutput::availableVideoPixelFormatTypes() const {
    return pixelFormats_;
}

void SimulatedVideoDataOutput::setVideoSettings(VideoSettings settings) {
    std::lock_guard lock{mutex_};
    settings_ = std::move(settings);
}

VideoSettings SimulatedVideoDataOutput::videoSettings() const {
    std::lock_guard lock{mutex_};
    return settings_;
}

void SimulatedVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
    std::lock_guard lock{mutex_};
    discardsLate_ = discard;
}

bool SimulatedVideoDataOutput::alwaysDiscardsLateVideoFrames() const {
    std::lock_guard lock{mutex_};
    return discardsLate_;
}

void SimulatedVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
    std::shared_ptr<dispatch::Queue> queue) {
    std::lock_guard lock{mutex_};
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
    ++delegateGeneration_;
}

std::shared_ptr<CaptureConnection> SimulatedVideoDataOutput::connectionWithMediaType(
    MediaType mediaType) {
    std::lock_guard lock{mutex_};
    return mediaType == MediaType::video ? connection_ : nullptr;
}

void SimulatedVideoDataOutput::attach(bool videoMirroringSupported) {
    std::lock_guard lock{mutex_};
    // Like a front camera's, the picture starts mirrored by the system's own choice.
    connection_ = std::make_shared<CaptureConnection>(videoMirroringSupported, true);
}

void SimulatedVideoDataOutput::detach() {
    std::lock_guard lock{mutex_};
    connection_.reset();
}

uint32_t SimulatedVideoDataOutput::requestedPixelFormat() const {
    std::lock_guard lock{mutex_};
    auto found = settings_.find(pixelBufferPixelFormatTypeKey);
    return found == settings_.end() ? cm::pixelFormat420v : found->second;
}

void SimulatedVideoDataOutput::deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                                       bool late) {
    std::shared_ptr<dispatch::Queue> queue;
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
    uint64_t generation = 0;
    bool drop = false;
    {
        std::lock_guard lock{mutex_};
        if (!queue_ || !connection_) {
            return;
        }
        queue = queue_;
        delegate = delegate_;
        generation = delegateGeneration_;
        drop = late && discardsLate_;
    }
    queue->async([self = shared_from_this(), delegate = std::move(delegate), generation,
                  sampleBuffer, drop] {
        std::shared_ptr<CaptureConnection> connection;
        {
            std::lock_guard lock{self->mutex_};
            if (self->delegateGeneration_ != generation) {
                return;
            }
            connection = self->connection_;
        }
        auto target = delegate.lock();
        if (!target || !connection) {
            return;
        }
        if (drop) {
            target->didDropSampleBuffer(self, sampleBuffer, connection);
        } else {
            target->didOutputSampleBuffer(self, sampleBuffer, connection);
        }
    });
}

}  // namespace av
