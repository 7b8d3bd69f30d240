/*
 * Passes work to the scheduler together with a shared hold on this queue, so a queue with waiting
 * items outlives its callers. The scheduler itself is held weakly: once it is gone, posted work is
 * dropped and no queue is current.
 */
#include "platform/dispatch/sim/VirtualQueue.h"

#include <utility>

#include "platform/dispatch/sim/VirtualScheduler.h"
#include "platform/dispatch/sim/VirtualTimerSource.h"

namespace dispatch {

VirtualQueue::VirtualQueue(std::weak_ptr<VirtualScheduler> scheduler, std::string label,
                           bool isMain)
    : scheduler_(std::move(scheduler)), label_(std::move(label)), isMain_(isMain) {}

void VirtualQueue::async(Work work) {
    if (auto scheduler = scheduler_.lock()) {
        // Due at the present virtual time, so it waits for the scheduler to run it instead of
        // running inside this call.
        scheduler->post(shared_from_this(), scheduler->now(), std::move(work));
    }
}

void VirtualQueue::asyncAfter(Time deadline, Work work) {
    if (auto scheduler = scheduler_.lock()) {
        scheduler->post(shared_from_this(), deadline, std::move(work));
    }
}

std::shared_ptr<TimerSource> VirtualQueue::makeTimer(bool strict) {
    return std::make_shared<VirtualTimerSource>(scheduler_, shared_from_this(), strict);
}

bool VirtualQueue::isCurrent() const {
    auto scheduler = scheduler_.lock();
    if (!scheduler) {
        return false;
    }
    return scheduler->isRunning(*this) || (isMain_ && scheduler->isIdleOnOwnThread());
}

}  // namespace dispatch
