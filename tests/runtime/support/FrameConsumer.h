#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/runtime/support/ReceivedFrame.h"
#include "tests/runtime/support/VideoParams.h"

// A PipeWire video consumer on its own loop thread: links to the node a target names, asks for
// the NV12 format given (by default any size and rate), and records every buffer it receives. What
// a test or benchmark inspects is copied out under the lock, so the loop thread never waits on it
// for long.
class FrameConsumer {
  public:
    struct Format {
        uint32_t width = 0;
        uint32_t height = 0;
        spa_fraction rate{0, 1};
        spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    };

    // Null when PipeWire cannot be reached.
    static std::unique_ptr<FrameConsumer> connect(const std::string& target,
                                                  const VideoParams& wanted = {});
    ~FrameConsumer();
    FrameConsumer(const FrameConsumer&) = delete;
    FrameConsumer& operator=(const FrameConsumer&) = delete;

    // Waits until at least count frames arrived; false when the timeout passed first.
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout);
    // Waits until the stream reached state (or an error); false when the timeout passed first.
    bool waitForState(pw_stream_state state, std::chrono::milliseconds timeout);

    std::vector<ReceivedFrame> frames() const;
    std::optional<Format> format() const;
    pw_stream_state state() const;
    std::string error() const;

    // Unlinks and stops recording; later frames are not kept.
    void disconnect();

  private:
    FrameConsumer() = default;
    static const pw_stream_events events;
    static void onProcess(void* data);
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    // On the loop's thread, or on any before it starts.
    void destroyStream();

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    spa_source* stop_ = nullptr;
    bool started_ = false;
    // Set on the loop's thread once the stream is being destroyed.
    bool stopped_ = false;
    bool wholeFrameBuffers_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedFrame> frames_;                    // mutex_
    std::optional<Format> format_;                         // mutex_
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;  // mutex_
    std::string error_;                                    // mutex_
    bool streamGone_ = false;                              // mutex_
};
