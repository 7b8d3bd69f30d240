#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/linux/ConsumerLinks.h"
#include "platform/cmio/linux/DiscontinuityRule.h"
#include "platform/cmio/linux/FrameRate.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;
struct spa_source;

namespace cm {
class SampleBuffer;
}

namespace cmio {

// What a published node offers: exactly one NV12 format of this size and rate.
struct NodeFormat {
    std::string description;
    int32_t width = 0;
    int32_t height = 0;
    FrameRate rate;

    friend bool operator==(const NodeFormat&, const NodeFormat&) = default;
};

// The PipeWire side of the camera: a connection to the session's PipeWire on a pw_thread_loop of
// its own, at most one video source node under a fixed node name, and the consumers linked to
// it. The connection is retried every retry interval while PipeWire is missing or after it went
// away, and the last published node is published again on its return.
//
// publish, unpublish and unlink may be called from any thread and only post to the loop. send
// may be called from any thread and never waits: with the previous frame not yet taken or no
// free buffer, the frame is dropped and the next buffer carries DISCONT. The events run on the
// loop's thread.
class PipeWireSession {
  public:
    struct Events {
        // PipeWire reached (true) or missing or lost (false); called on every change only.
        std::function<void(bool reached)> connection;
        // The node went up under an id, or down.
        std::function<void(std::optional<uint32_t> node, const NodeFormat& format)> node;
        std::function<void(uint32_t link)> consumerLinked;
        std::function<void(uint32_t link)> consumerUnlinked;
    };

    PipeWireSession(std::string nodeName, Events events, std::chrono::milliseconds retry);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Replaces the published node, if any, by a new one; the old node is destroyed first.
    void publish(NodeFormat format);
    void unpublish();
    // Destroys one consumer's link, leaving every other consumer alone.
    void unlink(uint32_t link);
    // Removes the node, disconnects and ends the loop, waiting for it; a later send does nothing.
    void close();
    // Hands one frame over to the node, with pts as its header's presentation time.
    void send(std::shared_ptr<cm::SampleBuffer> buffer, bool discontinuity, uint64_t pts);

    // The pixel bytes copied into PipeWire buffers so far: one frame's worth per buffer sent.
    uint64_t copiedBytes() const { return copiedBytes_.load(); }

  private:
    struct Frame {
        std::shared_ptr<cm::SampleBuffer> buffer;
        bool discontinuity = false;
        uint64_t pts = 0;
    };
    struct Listeners;
    struct LinkWatch;

    // Runs work on the loop's thread.
    void post(std::function<void()> work);
    void runPosted();
    void connect();
    void disconnect();
    void createNode();
    void destroyNode();
    void process();
    void formatChanged();
    void setReached(bool reached);
    void retryLater();
    void watchLink(uint32_t link);
    void linkState(uint32_t link, int state);
    void forgetLink(uint32_t link);

    const std::string nodeName_;
    const Events events_;
    const std::chrono::milliseconds retry_;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    spa_source* wake_ = nullptr;
    spa_source* retryTimer_ = nullptr;
    spa_source* frameReady_ = nullptr;
    std::unique_ptr<Listeners> listeners_;

    // Owned by the loop's thread.
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::optional<NodeFormat> format_;
    std::optional<uint32_t> nodeID_;
    bool streaming_ = false;
    std::optional<bool> reached_;
    ConsumerLinks links_;
    std::map<uint32_t, std::unique_ptr<LinkWatch>> watches_;
    uint64_t sequence_ = 0;

    std::mutex postedMutex_;
    std::vector<std::function<void()>> posted_;  // postedMutex_

    // The handoff from the sending thread, which only ever tries the lock.
    std::mutex frameMutex_;
    std::optional<Frame> frame_;  // frameMutex_
    DiscontinuityRule discontinuity_;
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> copiedBytes_{0};
};

}  // namespace cmio
