#include "platform/av/linux/V4l2BufferLoans.h"

#include <sys/mman.h>

#include <algorithm>

namespace av {

std::shared_ptr<V4l2BufferLoans> V4l2BufferLoans::make(std::shared_ptr<V4l2Device> node) {
    return std::make_shared<V4l2BufferLoans>(Token{}, std::move(node));
}

V4l2BufferLoans::V4l2BufferLoans(Token, std::shared_ptr<V4l2Device> node)
    : node_(std::move(node)) {}

V4l2BufferLoans::~V4l2BufferLoans() = default;

std::shared_ptr<const void> V4l2BufferLoans::lend(uint32_t index) {
    {
        std::lock_guard lock{mutex_};
        lent_[index] = false;
        most_ = std::max(most_, lent_.size());
    }
    // The loan holds the loans until its frame is let go.
    auto self = shared_from_this();
    return std::shared_ptr<const void>(
        this, [self = std::move(self), index](const void*) { self->giveBack(index); });
}

void V4l2BufferLoans::giveBack(uint32_t index) {
    std::shared_ptr<V4l2Device> last;
    std::lock_guard lock{mutex_};
    auto found = lent_.find(index);
    if (found == lent_.end()) {
        return;
    }
    const bool detached = found->second;
    lent_.erase(found);
    if (detached) {
        const auto memory = kept_.at(index);
        kept_.erase(index);
        // Our own anonymous memory, not the node's.
        ::munmap(memory.data, memory.length);
    } else if (!stopped_ && failure_ == 0) {
        // One ioctl, which the driver orders against the capture thread's dequeue.
        if (auto queued = node_->queueBuffer(index); !queued) {
            failure_ = queued.error();
        }
    }
    if (stopped_ && lent_.empty()) {
        // A node kept for an undetachable buffer goes with the last of them, after the lock.
        last = std::move(node_);
    }
}

std::size_t V4l2BufferLoans::outstanding() const {
    std::lock_guard lock{mutex_};
    return lent_.size();
}

std::size_t V4l2BufferLoans::mostOutstanding() const {
    std::lock_guard lock{mutex_};
    return most_;
}

int V4l2BufferLoans::failure() const {
    std::lock_guard lock{mutex_};
    return failure_;
}

bool V4l2BufferLoans::stop() {
    std::lock_guard lock{mutex_};
    stopped_ = true;
    bool all = true;
    for (auto& [index, detached] : lent_) {
        if (auto memory = node_->detachBuffer(index)) {
            detached = true;
            kept_[index] = *memory;
        } else {
            all = false;
        }
    }
    if (all) {
        // Nothing lent needs the node any more; the stream still holds it, so it does not end
        // here, under the lock.
        node_.reset();
    }
    return all;
}

}  // namespace av
