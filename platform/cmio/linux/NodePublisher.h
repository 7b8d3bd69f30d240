#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cmio/linux/FrameRate.h"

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

// The media graph's side of the camera: at most one video source node and the consumers linked
// to it. PipeWireSession is the real one; tests of the layer above use their own.
//
// Every call may come from any thread. send never waits: a frame that cannot go out at once is
// dropped, and the next buffer carries DISCONT.
class NodePublisher {
  public:
    struct Events {
        // The graph reached (true) or missing or lost (false); called on every change only.
        std::function<void(bool reached)> connection;
        // The node went up under an id, or down.
        std::function<void(std::optional<uint32_t> node, const NodeFormat& format)> node;
        // A consumer's link agreed on the format, or went away or failed.
        std::function<void(uint32_t link)> consumerLinked;
        std::function<void(uint32_t link)> consumerUnlinked;
        // Something worth a line in the log happened to the node (its buffers, say).
        std::function<void(const std::string& line)> notice;
    };

    virtual ~NodePublisher() = default;

    // Replaces the published node, if any, by a new one; the old node is gone first.
    virtual void publish(NodeFormat format) = 0;
    virtual void unpublish() = 0;
    // Ends one consumer's link, leaving every other consumer alone.
    virtual void unlink(uint32_t link) = 0;
    // The node's frames will not come, for the reason given (the camera's status, say): its
    // consumers are told so, their streams going to their error state, instead of waiting.
    virtual void fail(std::string reason) = 0;
    // The node's frames come again: the consumers told otherwise are not told again.
    virtual void recover() = 0;
    // Hands one frame over to the node, with pts as its header's presentation time.
    virtual void send(std::shared_ptr<cm::SampleBuffer> buffer, bool discontinuity,
                      uint64_t pts) = 0;
    // Removes the node and lets go of the graph, waiting for it; a later send does nothing.
    virtual void close() = 0;
};

}  // namespace cmio
