#include "platform/dispatch/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/qt/QtTimerSource.h"
#include "platform/dispatch/qt/QtWorkReceiver.h"

namespace dispatch {

int QtMainQueue::millisecondsUntil(Time deadline) {
    const auto remaining = deadline - monotonicNow();
    if (remaining <= Time::zero()) {
        return 0;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    constexpr auto longest = std::numeric_limits<int>::max();
    return milliseconds > longest ? longest : static_cast<int>(milliseconds);
}

QtMainQueue::QtMainQueue() : label_("main"), context_(std::make_unique<QtWorkReceiver>()) {
    if (auto* application = QCoreApplication::instance()) {
        context_->moveToThread(application->thread());
    }
}

QtMainQueue::~QtMainQueue() {
    close();
}

void QtMainQueue::async(Work work) {
    MutexLock lock(mutex_);
    if (closed_) {
        return;
    }
    context_->post(std::move(work));
}

void QtMainQueue::asyncAfter(Time deadline, Work work) {
    auto shared = std::make_shared<Work>(std::move(work));
    // Timers belong to the thread that starts them, so the timer is started from the loop.
    async([weak = weak_from_this(), deadline, shared] {
        if (auto self = weak.lock()) {
            self->runAt(deadline, shared);
        }
    });
}

void QtMainQueue::runAt(Time deadline, std::shared_ptr<Work> work) {
    QObject* context = nullptr;
    {
        MutexLock lock(mutex_);
        if (closed_) {
            return;
        }
        context = context_.get();
    }
    QTimer::singleShot(millisecondsUntil(deadline), Qt::PreciseTimer, context,
                       [weak = weak_from_this(), deadline, work] {
                           auto self = weak.lock();
                           if (!self) {
                               return;
                           }
                           // A coarse timer may wake a little early; wait out the rest.
                           if (monotonicNow() < deadline) {
                               self->runAt(deadline, work);
                               return;
                           }
                           (*work)();
                       });
}

std::shared_ptr<TimerSource> QtMainQueue::makeTimer(bool) {
    return std::make_shared<QtTimerSource>(weak_from_this());
}

bool QtMainQueue::isCurrent() const {
    MutexLock lock(mutex_);
    return context_ != nullptr && QThread::currentThread() == context_->thread();
}

void QtMainQueue::close() {
    MutexLock lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    // Deleting the object removes the events and timers still waiting for it; none of them
    // calls back into the queue, so the lock may be held.
    context_.reset();
}

}  // namespace dispatch
