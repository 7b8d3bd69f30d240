#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/av/linux/V4l2Device.h"
#include "platform/dispatch/Mutex.h"

namespace av {

// The buffers of a capture stream that are out with the frames that show them, when a frame is
// the driver's buffer itself (NV12, handed on without a copy). A buffer lent out goes back to
// the driver when the last reference to its frame goes, on whichever thread that happens. When
// the stream stops, a buffer still out is detached: its bytes stay at the frame's address in
// memory of our own, freed with the frame, so the driver's buffers can all be freed at once and
// the camera is given back however long a consumer keeps its last frame. Thread-safe.
class V4l2BufferLoans : public std::enable_shared_from_this<V4l2BufferLoans> {
    struct Token {};

  public:
    static std::shared_ptr<V4l2BufferLoans> make(std::shared_ptr<V4l2Device> node);
    V4l2BufferLoans(Token, std::shared_ptr<V4l2Device> node);
    ~V4l2BufferLoans();

    // What the frame over buffer `index` holds: letting go of it gives the buffer back. Null for
    // an index the node has no buffer for, or one already lent.
    std::shared_ptr<const void> lend(uint32_t index);

    // Buffers lent and not yet back; the most that ever were at once.
    std::size_t outstanding() const;
    std::size_t mostOutstanding() const;
    // The errno of a failed hand-back, 0 when none failed; the capture loop ends on it.
    int failure() const;

    // Streaming is about to end: nothing goes back to the driver from now on, and every buffer
    // still out is detached. A buffer that cannot be detached (no memory) keeps the node, and
    // with it the driver's buffers, until its frame goes; false then.
    bool stop();

  private:
    void giveBack(uint32_t index) HOLVANE_EXCLUDES(mutex_);

    mutable dispatch::Mutex mutex_;
    // Let go once every buffer is back.
    std::shared_ptr<V4l2Device> node_ HOLVANE_GUARDED_BY(mutex_);
    enum class Loan : uint8_t { none, lent, detached };
    // By buffer index.
    std::vector<Loan> loans_ HOLVANE_GUARDED_BY(mutex_);
    // By index, memory ours to unmap.
    std::vector<V4l2Device::Buffer> detached_ HOLVANE_GUARDED_BY(mutex_);
    std::size_t outstanding_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::size_t most_ HOLVANE_GUARDED_BY(mutex_) = 0;
    bool stopped_ HOLVANE_GUARDED_BY(mutex_) = false;
    int failure_ HOLVANE_GUARDED_BY(mutex_) = 0;
};

}  // namespace av
