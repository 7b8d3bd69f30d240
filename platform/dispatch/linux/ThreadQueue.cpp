#include "platform/dispatch/linux/ThreadQueue.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadTimerSource.h"
#include "platform/dispatch/linux/WorkLoop.h"

namespace dispatch {

ThreadQueue::ThreadQueue(std::shared_ptr<WorkLoop> loop, std::string label, bool isMain)
    : loop_(std::move(loop)),
      label_(std::move(label)),
      isMain_(isMain),
      madeOn_(std::this_thread::get_id()) {}

ThreadQueue::~ThreadQueue() {
    // The main loop belongs to the dispatcher, which runs it on request.
    if (!isMain_) {
        loop_->release();
    }
}

void ThreadQueue::async(Work work) {
    loop_->post(monotonicNow(), std::move(work));
}

void ThreadQueue::asyncAfter(Time deadline, Work work) {
    // A deadline already passed is taken as now, so that the order of posting holds.
    loop_->post(std::max(deadline, monotonicNow()), std::move(work));
}

std::shared_ptr<TimerSource> ThreadQueue::makeTimer(bool strict) {
    return std::make_shared<ThreadTimerSource>(shared_from_this(), strict);
}

bool ThreadQueue::isCurrent() const {
    return loop_->isCurrent() ||
           (isMain_ && std::this_thread::get_id() == madeOn_ && loop_->isIdle());
}

}  // namespace dispatch
