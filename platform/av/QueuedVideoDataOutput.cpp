/*
 * Moves frames from the thread that calls post() to the delegate's own queue, with the settings,
 * delegate, queue and connection under one mutex. post() copies what it needs under the lock; the
 * queued block looks at the state again when it runs, since the delegate or connection may have
 * changed meanwhile. The mutex is released before the hooks and the delegate are called, so they
 * can use this object's methods.
 */
#include "platform/av/QueuedVideoDataOutput.h"

#include "platform/av/CaptureConnection.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/dispatch/Queue.h"

namespace av {

void QueuedVideoDataOutput::setVideoSettings(VideoSettings settings) {
    dispatch::MutexLock lock{mutex_};
    settings_ = std::move(settings);
}

VideoSettings QueuedVideoDataOutput::videoSettings() const {
    dispatch::MutexLock lock{mutex_};
    return settings_;
}

void QueuedVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard) {
    dispatch::MutexLock lock{mutex_};
    discardsLate_ = discard;
}

bool QueuedVideoDataOutput::alwaysDiscardsLateVideoFrames() const {
    dispatch::MutexLock lock{mutex_};
    return discardsLate_;
}

void QueuedVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
    std::shared_ptr<dispatch::Queue> queue) {
    {
        dispatch::MutexLock lock{mutex_};
        delegate_ = std::move(delegate);
        queue_ = std::move(queue);
        // Setting the same delegate again counts too: a frame posted at generation 3 is discarded
        // once this reaches 4.
        ++delegateGeneration_;
    }
    delegateChanged();
}

std::shared_ptr<CaptureConnection> QueuedVideoDataOutput::connectionWithMediaType(
    MediaType mediaType) {
    dispatch::MutexLock lock{mutex_};
    return mediaType == MediaType::video ? connection_ : nullptr;
}

void QueuedVideoDataOutput::attachConnection(std::shared_ptr<CaptureConnection> connection) {
    dispatch::MutexLock lock{mutex_};
    connection_ = std::move(connection);
}

void QueuedVideoDataOutput::detach() {
    dispatch::MutexLock lock{mutex_};
    connection_.reset();
}

bool QueuedVideoDataOutput::post(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                                 bool dropped) {
    std::shared_ptr<dispatch::Queue> queue;
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
    uint64_t generation = 0;
    {
        dispatch::MutexLock lock{mutex_};
        // An expired delegate is not noticed here: post() still returns true, and the block
        // discards the frame.
        if (!queue_ || !connection_) {
            return false;
        }
        queue = queue_;
        delegate = delegate_;
        generation = delegateGeneration_;
    }
    // The block keeps this output alive until it has run, but holds the delegate weakly.
    // shared_from_this() needs the output to be owned by a shared_ptr.
    queue->async([self = shared_from_this(), delegate = std::move(delegate), generation,
                  sampleBuffer, dropped] {
        std::shared_ptr<CaptureConnection> connection;
        {
            dispatch::MutexLock lock{self->mutex_};
            if (self->delegateGeneration_ != generation) {
                return;
            }
            connection = self->connection_;
        }
        // Comes before the delegate check, so the hook also runs when the delegate has expired or
        // the output was detached.
        if (!dropped) {
            self->frameHandedOver();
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
    return true;
}

}  // namespace av
