#include "platform/dispatch/qt/QtTimerSource.h"

#include <limits>
#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/qt/QtMainQueue.h"

namespace dispatch {

QtTimerSource::QtTimerSource(std::weak_ptr<QtMainQueue> queue, bool strict)
    : queue_(std::move(queue)), strict_(strict), timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { fire(); });
}

QtTimerSource::~QtTimerSource() = default;

void QtTimerSource::schedule(std::chrono::nanoseconds firstDeadline,
                             std::chrono::nanoseconds interval, std::chrono::nanoseconds) {
    if (cancelled_) {
        return;
    }
    first_ = firstDeadline;
    interval_ = interval;
    fired_ = 0;
    scheduled_ = true;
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
    handler_ = nullptr;
}

void QtTimerSource::arm() {
    if (!scheduled_ || !resumed_ || cancelled_ || queue_.expired()) {
        timer_->stop();
        return;
    }
    const Time deadline = first_ + interval_ * fired_;
    const auto remaining = deadline - monotonicNow();
    int milliseconds = 0;
    if (remaining > Time::zero()) {
        const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
        constexpr auto longest = std::numeric_limits<int>::max();
        milliseconds = rounded > longest ? longest : static_cast<int>(rounded);
    }
    timer_->start(milliseconds);
}

void QtTimerSource::fire() {
    if (cancelled_ || queue_.expired()) {
        return;
    }
    const Time now = monotonicNow();
    const Time deadline = first_ + interval_ * fired_;
    if (now < deadline) {
        arm();
        return;
    }
    if (interval_ <= std::chrono::nanoseconds::zero()) {
        // A timer without an interval fires once.
        scheduled_ = false;
    } else {
        fired_ = (now - first_) / interval_ + 1;
    }
    // The handler may cancel or reschedule this timer; keep it alive through the call.
    auto self = shared_from_this();
    auto handler = handler_;
    if (handler) {
        handler();
    }
    arm();
}

}  // namespace dispatch
