/*
 * Runs one streaming session from connect to summary as a chain of callbacks. begin() connects,
 * starts the stream and sets a timer; received() counts samples on the sample queue until end()
 * stops the stream. The counters have no lock: end() passes through the sample queue before
 * summarize() reads them on the main queue, and that order must be kept. The session ends in
 * either summarize() or fail(), each of which reports the exit status through finished_.
 */
#include "extension/demo/DemoClient.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include "extension/core/CameraProperty.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/DiscontinuityFlags.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/Queue.h"

namespace holvane {

DemoClient::DemoClient(std::shared_ptr<cmio::SimulatedHost> service,
                       std::shared_ptr<cmio::Provider> provider,
                       std::shared_ptr<cmio::Stream> stream,
                       std::shared_ptr<dispatch::Queue> sampleQueue,
                       std::chrono::nanoseconds duration, std::function<void(int)> finished)
    : service_(std::move(service)),
      provider_(std::move(provider)),
      stream_(std::move(stream)),
      sampleQueue_(std::move(sampleQueue)),
      duration_(duration),
      finished_(std::move(finished)) {}

void DemoClient::begin() {
    host_ = cmio::Host::make(provider_);
    service_->setNoticeHandler(
        [](const std::shared_ptr<cmio::Device>&, const cmio::PropertiesDictionary& properties) {
            // Notices that carry no status, or a status without a text value, print nothing.
            auto entry = properties.find(propertyName(CameraProperty::status));
            if (entry == properties.end() || !entry->second.value) {
                return;
            }
            if (const auto* text = std::get_if<std::string>(&*entry->second.value)) {
                std::printf("%s\n", text->c_str());
                // Output to a pipe or file is buffered, so without the flush a status would show
                // up late.
                std::fflush(stdout);
            }
        });
    // This object holds the service, and the service holds the handler; a strong pointer here
    // would keep both alive in a cycle.
    std::weak_ptr<DemoClient> weak = weak_from_this();
    service_->setSampleHandler([weak](const std::shared_ptr<cmio::Stream>&,
                                      const std::shared_ptr<cm::SampleBuffer>& buffer,
                                      uint32_t discontinuity, uint64_t hostTime) {
        if (auto self = weak.lock()) {
            self->received(buffer, discontinuity, hostTime);
        }
    });
    auto self = shared_from_this();
    // The callbacks hold a strong pointer instead, so the client lives until the step under way
    // has finished.
    host_->connect(client_, [self](std::expected<void, cmio::Error> connected) {
        if (!connected) {
            return self->fail("connect", connected.error());
        }
        self->host_->startStream(self->client_, self->stream_,
                                 [self](std::expected<void, cmio::Error> started) {
                                     if (!started) {
                                         return self->fail("start", started.error());
                                     }
                                     // The time starts to run once the stream has started, so a
                                     // slow connect does not shorten the run.
                                     dispatch::Queue::main()->asyncAfter(
                                         dispatch::after(self->duration_), [self] { self->end(); });
                                 });
    });
}

// On the capture queue, where the stream sends its samples.
void DemoClient::received(const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                          uint64_t hostTime) {
    if (frames_ == 0) {
        firstHostTime_ = hostTime;
    }
    ++frames_;
    lastHostTime_ = hostTime;
    // The images are compared, not the samples, because a repeated frame can arrive as a new
    // sample around the same image. last_ also keeps the previous image alive for this comparison.
    if (last_ && last_->imageBuffer() == buffer->imageBuffer()) {
        ++repeats_;
    }
    if ((discontinuity & cmio::DiscontinuityFlags::sampleDropped) != 0) {
        ++discontinuities_;
    }
    last_ = buffer;
}

void DemoClient::end() {
    auto self = shared_from_this();
    // The result of the stop is ignored: the summary is due either way.
    host_->stopStream(client_, stream_, [self](std::expected<void, cmio::Error>) {
        // The run tears down on the sample queue before this item runs there, so every sample
        // has been counted.
        self->sampleQueue_->async([self] {
            // The last sample is released on the queue that uses it, before the counts go to the
            // main queue.
            self->last_.reset();
            dispatch::Queue::main()->async([self] { self->summarize(); });
        });
    });
}

void DemoClient::summarize() {
    const double span = static_cast<double>(lastHostTime_ - firstHostTime_) / 1e9;
    // Frames are counted against the gaps between them: 31 frames over one second make 30 fps.
    // With fewer than two frames, or no time between them, the rate is shown as 0.
    const double rate = frames_ > 1 && span > 0 ? static_cast<double>(frames_ - 1) / span : 0;
    std::printf("summary: frames delivered %" PRIu64 ", repeats %" PRIu64
                ", discontinuities %" PRIu64 ", output rate %.2f fps\n",
                frames_, repeats_, discontinuities_, rate);
    std::fflush(stdout);
    // A run that received no frame counts as failed, even if every step succeeded.
    finished_(frames_ > 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

// Reached only before the timer is set, so end() does not follow and finished_ is called once.
void DemoClient::fail(const char* step, const cmio::Error& error) {
    std::fprintf(stderr,
                 "holvane-camera-extension: the demo client could not %s the stream (%s %" PRId64
                 ")\n",
                 step, error.domain.c_str(), error.code);
    finished_(EXIT_FAILURE);
}

}  // namespace holvane
