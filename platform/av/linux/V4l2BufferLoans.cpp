#include "platform/av/linux/V4l2BufferLoans.h"

#include <sys/mman.h>

#include <algorithm>
#include <utility>

namespace av {

std::shared_ptr<V4l2BufferLoans> V4l2BufferLoans::make(std::shared_ptr<V4l2Device> node) {
    return std::make_shared<V4l2BufferLoans>(Token{}, std::move(node));
}

V4l2BufferLoans::V4l2BufferLoans(Token, std::shared_ptr<V4l2Device> node)
    : node_(std::move(node)),
      loans_(node_->buffers().size(), Loan::none),
      detached_(node_->buffers().size()) {}

V4l2BufferLoans::~V4l2BufferLoans() = default;

std::shared_ptr<const void> V4l2BufferLoans::lend(uint32_t index) {
    {
        dispatch::MutexLock lock{mutex_};
        if (index >= loans_.size() || loans_[index] != Loan::none) {
            return nullptr;
        }
        loans_[index] = Loan::lent;
        most_ = std::max(most_, ++outstanding_);
    }
    // The loan holds the loans until its frame is let go.
    auto self = shared_from_this();
    return std::shared_ptr<const void>(
        this, [self = std::move(self), index](const void*) { self->giveBack(index); });
}

void V4l2BufferLoans::giveBack(uint32_t index) {
    std::shared_ptr<V4l2Device> last;
    dispatch::MutexLock lock{mutex_};
    const Loan loan = std::exchange(loans_[index], Loan::none);
    --outstanding_;
    if (loan == Loan::detached) {
        // Our own anonymous memory, not the node's.
        ::munmap(detached_[index].data, detached_[index].length);
        detached_[index] = {};
    } else if (!stopped_ && failure_ == 0) {
        // One ioctl, which the driver orders against the capture thread's dequeue.
        if (auto queued = node_->queueBuffer(index); !queued) {
            failure_ = queued.error();
        }
    }
    if (stopped_ && outstanding_ == 0) {
        // A node kept for an undetachable buffer goes with the last of them, after the lock.
        last = std::move(node_);
    }
}

std::size_t V4l2BufferLoans::outstanding() const {
    dispatch::MutexLock lock{mutex_};
    return outstanding_;
}

std::size_t V4l2BufferLoans::mostOutstanding() const {
    dispatch::MutexLock lock{mutex_};
    return most_;
}

int V4l2BufferLoans::failure() const {
    dispatch::MutexLock lock{mutex_};
    return failure_;
}

bool V4l2BufferLoans::stop() {
    dispatch::MutexLock lock{mutex_};
    stopped_ = true;
    bool all = true;
    for (uint32_t index = 0; index < loans_.size(); ++index) {
        if (loans_[index] != Loan::lent) {
            continue;
        }
        if (auto memory = node_->detachBuffer(index)) {
            loans_[index] = Loan::detached;
            detached_[index] = *memory;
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
