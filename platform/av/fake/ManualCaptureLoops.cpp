/*
 * Runs capture loops on demand: each loop made by factory registers its turn function in a shared
 * list on start and removes it on stop or destruction, and turn calls the listed functions on the
 * caller's thread.
 */
#include "platform/av/fake/ManualCaptureLoops.h"

#include <algorithm>

#include "platform/av/linux/CaptureLoop.h"

namespace av {

namespace {

class ManualLoop final : public CaptureLoop {
  public:
    explicit ManualLoop(std::shared_ptr<ManualCaptureLoops> owner) : owner_(std::move(owner)) {}
    ~ManualLoop() override { stop(); }

    void start(std::function<bool()> turn) override {
        stop();
        id_ = owner_->add(std::move(turn));
    }
    void stop() override {
        if (id_ != 0) {
            owner_->remove(id_);
            id_ = 0;
        }
    }

  private:
    const std::shared_ptr<ManualCaptureLoops> owner_;
    // 0 means not running; ids begin at 1 and are not reused, so stopping a loop that has already
    // ended removes nothing.
    uint64_t id_ = 0;
};

}  // namespace

V4l2CaptureSession::LoopFactory ManualCaptureLoops::factory() {
    return [self = shared_from_this()] { return std::make_unique<ManualLoop>(self); };
}

int ManualCaptureLoops::turn() {
    std::vector<Entry> entries;
    {
        dispatch::MutexLock lock{mutex_};
        // Copied so that turns run without the lock, as a turn may start or stop loops, which
        // takes it. Loops added meanwhile wait for the next call.
        entries = entries_;
    }
    for (const auto& entry : entries) {
        if (!entry.turn()) {
            remove(entry.id);
        }
    }
    return static_cast<int>(entries.size());
}

int ManualCaptureLoops::running() const {
    dispatch::MutexLock lock{mutex_};
    return static_cast<int>(entries_.size());
}

uint64_t ManualCaptureLoops::add(std::function<bool()> turn) {
    dispatch::MutexLock lock{mutex_};
    entries_.push_back({nextID_, std::move(turn)});
    return nextID_++;
}

void ManualCaptureLoops::remove(uint64_t id) {
    dispatch::MutexLock lock{mutex_};
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

}  // namespace av
