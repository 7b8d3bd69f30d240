/*
 * Wraps a dispatcher, its queues and their timers in three layers so that a benchmark can stand
 * between a timer and its handler. The dispatcher wraps only queues made with the chosen label,
 * such a queue wraps each timer it makes, and the timer reports to its watch. Other calls pass
 * through to the wrapped objects unchanged.
 */
#include "bench/support/WatchedDispatcher.h"

#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSource.h"

namespace bench {

namespace {

class WatchedTimer final : public dispatch::TimerSource {
  public:
    WatchedTimer(std::shared_ptr<dispatch::TimerSource> inner, std::shared_ptr<TimerWatch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}

    void schedule(std::chrono::nanoseconds firstDeadline, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override {
        // The watch hears the schedule before the timer is set, so it knows the deadlines before a
        // firing under them. The leeway is not reported.
        watch_->scheduled(firstDeadline, interval);
        inner_->schedule(firstDeadline, interval, leeway);
    }
    void setEventHandler(std::function<void()> handler) override {
        // The timer calls the watch instead of the handler, so the handler runs only if fire()
        // calls it. The closure holds the watch itself, not this wrapper, and so does not depend
        // on the wrapper's lifetime.
        inner_->setEventHandler(
            [handler = std::move(handler), watch = watch_] { watch->fire(handler); });
    }
    void resume() override { inner_->resume(); }
    void cancel() override { inner_->cancel(); }
    bool isCancelled() const override { return inner_->isCancelled(); }

  private:
    const std::shared_ptr<dispatch::TimerSource> inner_;
    const std::shared_ptr<TimerWatch> watch_;
};

class WatchedQueue final : public dispatch::Queue {
  public:
    WatchedQueue(std::shared_ptr<dispatch::Queue> inner, WatchedDispatcher::MakeWatch makeWatch)
        : inner_(std::move(inner)), makeWatch_(std::move(makeWatch)) {}

    const std::string& label() const override { return inner_->label(); }
    void async(dispatch::Work work) override { inner_->async(std::move(work)); }
    void asyncAfter(dispatch::Time deadline, dispatch::Work work) override {
        inner_->asyncAfter(deadline, std::move(work));
    }
    std::shared_ptr<dispatch::TimerSource> makeTimer(bool strict) override {
        // makeWatch_ is called once per timer, so it decides whether timers share a watch.
        return std::make_shared<WatchedTimer>(inner_->makeTimer(strict), makeWatch_());
    }
    bool isCurrent() const override { return inner_->isCurrent(); }

  private:
    const std::shared_ptr<dispatch::Queue> inner_;
    const WatchedDispatcher::MakeWatch makeWatch_;
};

}  // namespace

WatchedDispatcher::WatchedDispatcher(std::shared_ptr<dispatch::Dispatcher> inner, std::string label,
                                     MakeWatch makeWatch)
    : inner_(std::move(inner)), label_(std::move(label)), makeWatch_(std::move(makeWatch)) {}

std::shared_ptr<dispatch::Queue> WatchedDispatcher::mainQueue() {
    return inner_->mainQueue();
}

std::shared_ptr<dispatch::Queue> WatchedDispatcher::makeQueue(std::string label,
                                                              dispatch::QualityOfService qos) {
    // Compared before the label is moved into the inner call, after which its content is
    // unspecified.
    const bool watched = label == label_;
    auto queue = inner_->makeQueue(std::move(label), qos);
    if (watched) {
        // The factory is copied, not moved, so that a later queue with the same label is watched
        // too.
        return std::make_shared<WatchedQueue>(std::move(queue), makeWatch_);
    }
    return queue;
}

dispatch::Time WatchedDispatcher::now() const {
    return inner_->now();
}

}  // namespace bench
