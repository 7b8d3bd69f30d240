/*
 * Connects a capture stream to a PipeWire node and records the size, timestamp and arrival time of
 * each buffer. connect builds loop, context, core, stream and stop event before it starts the
 * loop's thread; from then on the stream's callbacks run there and write the state that mutex_
 * guards. Each change wakes changed_, on which the wait methods sleep. Teardown goes back through
 * the same thread: disconnect signals the stop event, destroyStream frees the stream, and only
 * then does the destructor stop the loop and free the rest.
 */
#include "tests/runtime/support/FrameConsumer.h"

#include <spa/param/video/format-utils.h>

#include <array>

#include "tests/runtime/support/MonotonicClock.h"

// Callbacks not set here stay null, and PipeWire passes over them.
const pw_stream_events FrameConsumer::events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = &FrameConsumer::onProcess;
    events.state_changed = &FrameConsumer::onStateChanged;
    events.param_changed = &FrameConsumer::onParamChanged;
    return events;
}();

std::unique_ptr<FrameConsumer> FrameConsumer::connect(const std::string& target,
                                                      const VideoParams& wanted) {
    pw_init(nullptr, nullptr);
    std::unique_ptr<FrameConsumer> consumer(new FrameConsumer());
    consumer->wholeFrameBuffers_ = wanted.wholeFrameBuffers;
    consumer->loop_ = pw_thread_loop_new("holvane-consumer", nullptr);
    // From here on an early return leaves the cleanup to the destructor, which tests each pointer,
    // so a half-built consumer is freed as far as it got.
    if (consumer->loop_ == nullptr) {
        return nullptr;
    }
    pw_thread_loop_lock(consumer->loop_);
    consumer->context_ = pw_context_new(pw_thread_loop_get_loop(consumer->loop_), nullptr, 0);
    consumer->core_ = consumer->context_ != nullptr
                          ? pw_context_connect(consumer->context_, nullptr, 0)
                          : nullptr;
    // The lock must be released before the return, because the destructor goes on to stop and
    // destroy this loop.
    if (consumer->core_ == nullptr) {
        pw_thread_loop_unlock(consumer->loop_);
        return nullptr;
    }
    auto* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                         "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                         PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
    consumer->stream_ = pw_stream_new(consumer->core_, "holvane-test-consumer", properties);

    pw_stream_add_listener(consumer->stream_, &consumer->listener_, &events, consumer.get());

    std::array<uint8_t, 1024> memory{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory.data(), memory.size());
    const spa_pod* params[] = {wanted.enumFormat(builder)};
    pw_stream_connect(
        consumer->stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    // disconnect signals this event to have destroyStream run on the loop's thread. It is added
    // before the thread starts, so stop_ is set by the time started_ can be true.
    consumer->stop_ = pw_loop_add_event(
        pw_thread_loop_get_loop(consumer->loop_),
        [](void* data, uint64_t) { static_cast<FrameConsumer*>(data)->destroyStream(); },
        consumer.get());
    pw_thread_loop_unlock(consumer->loop_);
    // When the thread does not start, the consumer is still returned but receives nothing, and
    // disconnect destroys the stream directly, since no loop would answer the event.
    consumer->started_ = pw_thread_loop_start(consumer->loop_) == 0;
    return consumer;
}

// The order matters: the stream goes while the loop still runs, then the thread stops so that no
// callback can follow, and then core, context and loop are freed, each before what it was made
// from.
FrameConsumer::~FrameConsumer() {
    if (loop_ != nullptr) {
        disconnect();
        pw_thread_loop_stop(loop_);
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
    }
}

void FrameConsumer::disconnect() {
    if (!started_) {
        destroyStream();
        return;
    }
    // On the loop's own thread, for two reasons. The data thread hands every process call to
    // that loop through a queue that only one thread may write to, and a destroy from here would
    // write to it too. And a process call still queued when the stream is freed would run on the
    // freed stream: from the loop's thread it can be run first, while the stream is still there.
    // An event is signalled without that queue.
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), stop_);
    std::unique_lock lock(mutex_);
    // The flag stays true, so a second call, such as the destructor's after an explicit
    // disconnect, returns without waiting for the event again.
    changed_.wait(lock, [&] { return streamGone_; });
}

// May run more than once: later runs find stream_ null and only announce again that the stream is
// gone.
void FrameConsumer::destroyStream() {
    if (stream_ != nullptr) {
        stopped_ = true;
        // Once disconnected, the data thread queues no more process calls; the empty call runs
        // those it queued before, which find the consumer stopped.
        pw_stream_disconnect(stream_);
        pw_loop_invoke(pw_thread_loop_get_loop(loop_), nullptr, 0, nullptr, 0, false, nullptr);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        // Set even when there was no stream to destroy, or disconnect would wait forever.
        streamGone_ = true;
    }
    changed_.notify_all();
}

void FrameConsumer::onProcess(void* data) {
    auto* self = static_cast<FrameConsumer*>(data);
    // Reached by the calls that destroyStream flushes; they must not take a buffer from the
    // disconnected stream.
    if (self->stopped_) {
        return;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (buffer == nullptr) {
        return;
    }
    ReceivedFrame frame;
    frame.arrivalNs = monotonicNs();
    // A frame may be spread over several data blocks, so its size is their sum: blocks of 200 and
    // 100 bytes count as 300.
    for (uint32_t index = 0; index < buffer->buffer->n_datas; ++index) {
        const auto* chunk = buffer->buffer->datas[index].chunk;
        frame.bytes += chunk != nullptr ? chunk->size : 0;
    }
    // The header is there only if it was negotiated, which onParamChanged asks for. Without it the
    // timestamp and flag keep their initial values.
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        frame.ptsNs = header->pts;
        frame.discontinuity = (header->flags & SPA_META_HEADER_FLAG_DISCONT) != 0;
    }
    // The header and chunks belong to the buffer, so everything needed is copied out before it
    // goes back. It goes back before the lock is taken, so a waiting lock never holds up a buffer.
    pw_stream_queue_buffer(self->stream_, buffer);
    {
        std::lock_guard lock(self->mutex_);
        self->frames_.push_back(frame);
    }
    self->changed_.notify_all();
}

void FrameConsumer::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                   const char* error) {
    auto* self = static_cast<FrameConsumer*>(data);
    {
        std::lock_guard lock(self->mutex_);
        self->state_ = state;
        // A later change without an error text leaves the last one readable.
        if (error != nullptr) {
            self->error_ = error;
        }
    }
    self->changed_.notify_all();
}

void FrameConsumer::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<FrameConsumer*>(data);
    // A null format means that the format was cleared; format_ then keeps the last one agreed.
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0) {
        return;
    }
    {
        std::lock_guard lock(self->mutex_);
        self->format_ = Format{raw.size.width, raw.size.height, raw.framerate, raw.format};
    }
    std::array<uint8_t, 1024> memory{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory.data(), memory.size());
    // The second slot is filled only when whole-frame buffers were asked for, as their size is
    // known only now, from the agreed format. count tells the stream whether to read one entry or
    // two.
    const spa_pod* params[] = {headerMeta(builder), nullptr};
    uint32_t count = 1;
    if (self->wholeFrameBuffers_) {
        params[count++] = buffersOfAtLeast(
            builder, packedFrameBytes(raw.format, raw.size.width, raw.size.height));
    }
    pw_stream_update_params(self->stream_, params, count);
    self->changed_.notify_all();
}

// Counts every frame since connect, as frames_ is never emptied: with 10 recorded, waiting for 5
// more means asking for 15.
bool FrameConsumer::waitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

// An error ends the wait early, and the second comparison then makes the answer false, unless the
// error state was the one asked for.
bool FrameConsumer::waitForState(pw_stream_state state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return state_ == state || state_ == PW_STREAM_STATE_ERROR;
    }) && state_ == state;
}

std::vector<ReceivedFrame> FrameConsumer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::optional<FrameConsumer::Format> FrameConsumer::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

pw_stream_state FrameConsumer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string FrameConsumer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}
