#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/linux/ConsumerLinks.h"
#include "platform/cmio/linux/DiscontinuityRule.h"
#include "platform/cmio/linux/NodePublisher.h"
#include "platform/cmio/linux/StarvationWatch.h"
#include "platform/dispatch/Mutex.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;
struct pw_buffer;
struct spa_pod;
struct spa_pod_builder;
struct spa_source;

namespace cmio {

// The PipeWire side of the camera: a connection to the session's PipeWire on a pw_thread_loop of
// its own, at most one video source node under a fixed node name, and the consumers linked to
// it. The connection is retried every retry interval while PipeWire is missing or after it went
// away, and the last published node is published again on its return.
//
// publish, unpublish and unlink only post to the loop. send hands the frame over with a try-lock:
// with the previous frame not yet taken or no free buffer, the frame is dropped. A consumer
// counts once its link is paused or active, so one asking for a format the node does not offer
// never does. The events run on the loop's thread.
class PipeWireSession final : public NodePublisher {
  public:
    PipeWireSession(std::string nodeName, Events events, std::chrono::milliseconds retry);
    ~PipeWireSession() override;
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    void publish(NodeFormat format) override;
    void unpublish() override;
    // Destroys the link in the registry.
    void unlink(uint32_t link) override;
    void fail(std::string reason) override;
    void recover() override;
    void send(std::shared_ptr<cm::SampleBuffer> buffer, bool discontinuity, uint64_t pts) override;
    void close() override;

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
    // A frame is there to send: runs the stream's process, and judges the tick when PipeWire
    // did not run it.
    void tick();
    void process();
    void queue(pw_buffer* buffer, uint64_t now);
    // The one format the node offers, built in the builder's memory.
    const spa_pod* offer(spa_pod_builder& builder) const;
    void renewBuffers(StarvationWatch::Verdict verdict, uint64_t now);
    // A watch of the pool that gives back what dead consumers held.
    StarvationWatch newWatch();
    // Offers the format again, which negotiates the links in place with a new pool.
    void offerAgain();
    // Makes the node anew, from outside the stream's callbacks.
    void republish();
    void streamEnded();
    void formatChanged();
    void setReached(bool reached);
    void retryLater();
    void watchLink(uint32_t link);
    void linkState(uint32_t link, int state);
    void forgetLink(uint32_t link);
    // Tells the consumer of a link that the node's frames will not come; false when it cannot.
    bool tell(uint32_t link, const std::string& reason);
    void retell();

    const std::string nodeName_;
    const Events events_;
    const std::chrono::milliseconds retry_;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    spa_source* wake_ = nullptr;
    spa_source* retryTimer_ = nullptr;
    spa_source* frameReady_ = nullptr;
    spa_source* retellTimer_ = nullptr;
    std::unique_ptr<Listeners> listeners_;

    // Owned by the loop's thread.
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::optional<NodeFormat> format_;
    std::optional<uint32_t> nodeID_;
    bool streaming_ = false;
    // Which client made each node, and which node each of our links feeds.
    std::map<uint32_t, uint32_t> nodeClients_;
    std::map<uint32_t, uint32_t> linkInputs_;
    std::optional<bool> reached_;
    ConsumerLinks links_;
    std::map<uint32_t, std::unique_ptr<LinkWatch>> watches_;
    // The consumers told that the node's frames will not come, with the reason, told again
    // after retellAfter_ while they stay linked.
    std::map<uint32_t, std::string> told_;
    std::chrono::milliseconds retellAfter_{0};
    uint64_t sequence_ = 0;
    StarvationWatch starvation_ = newWatch();
    uint64_t streamRenewals_ = 0;
    uint64_t givenBack_ = 0;
    // Since a renewal, the frames still to be flagged DISCONT: 0 until the new pool came.
    std::optional<int> renewalFlags_;
    // The pool was made anew and the stream has not streamed since: its ticks are still judged.
    bool restartAwaited_ = false;
    // The last trigger was refused, which is said once until one is taken.
    bool triggerRefused_ = false;

    dispatch::Mutex postedMutex_;
    std::vector<std::function<void()>> posted_ HOLVANE_GUARDED_BY(postedMutex_);

    // The handoff from the sending thread, which only ever tries the lock.
    dispatch::Mutex frameMutex_;
    std::optional<Frame> frame_ HOLVANE_GUARDED_BY(frameMutex_);
    DiscontinuityRule discontinuity_;
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> copiedBytes_{0};
};

}  // namespace cmio
