/*
 * Drives a repeating schedule with a single-shot QTimer that is started afresh for each deadline.
 * Nothing is locked, since all calls and timeouts share one thread. Every change of state goes
 * through arm(), which starts or stops the timer to match, or stops it directly in cancel().
 */
#include "platform/dispatch/qt/QtTimerSource.h"

#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/qt/QtMainQueue.h"

namespace dispatch {

QtTimerSource::QtTimerSource(std::weak_ptr<QtMainQueue> queue)
    : queue_(std::move(queue)), timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { fire(); });
}

QtTimerSource::~QtTimerSource() = default;

void QtTimerSource::schedule(std::chrono::nanoseconds firstDeadline,
                             std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway) {
    if (cancelled_) {
        return;
    }
    schedule_ = TimerSchedule{firstDeadline, interval, leeway};
    deadline_ = firstDeadline;
    arm();
}

void QtTimerSource::setEventHandler(std::function<void()> handler) {
    if (!cancelled_) {
        handler_ = std::move(handler);
    }
}

void QtTimerSource::resume() {
    if (cancelled_ || resumed_) {
        return;
    }
    resumed_ = true;
    arm();
}

void QtTimerSource::cancel() {
    cancelled_ = true;
    timer_->stop();
    // Released outside the member: the handler's captures may own this timer.
    auto released = std::move(handler_);
    handler_ = nullptr;
}

void QtTimerSource::arm() {
    if (!schedule_ || !resumed_ || cancelled_ || queue_.expired()) {
        timer_->stop();
        return;
    }
    timer_->start(QtMainQueue::millisecondsUntil(deadline_));
}

void QtTimerSource::fire() {
    if (cancelled_ || !schedule_ || queue_.expired()) {
        return;
    }
    const Time now = monotonicNow();
    // Also reached when the wait was cut to the longest int of milliseconds, about 24.8 days: a
    // deadline 30 days off wakes here once and waits again for the remaining 5.
    if (now < deadline_) {
        arm();
        return;
    }
    // Moved on before the handler runs, so that a schedule() made inside it is not overwritten
    // afterwards.
    if (auto next = schedule_->deadlineAfter(deadline_, now)) {
        deadline_ = *next;
    } else {
        schedule_.reset();
    }
    // The handler may cancel or reschedule this timer; keep it alive through the call.
    auto self = shared_from_this();
    // A copy, because cancel() or setEventHandler() within the call would otherwise destroy the
    // function while it runs.
    auto handler = handler_;
    if (handler) {
        handler();
    }
    arm();
}

}  // namespace dispatch
