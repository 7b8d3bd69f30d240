#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSchedule.h"
#include "platform/dispatch/TimerSource.h"

namespace dispatch {

class QtMainQueue;

// A repeating timer of the Qt main queue, firing on the deadlines of its TimerSchedule. Use it on
// the application's thread.
class QtTimerSource final : public TimerSource, public std::enable_shared_from_this<QtTimerSource> {
  public:
    explicit QtTimerSource(std::weak_ptr<QtMainQueue> queue);
    ~QtTimerSource() override;

    void schedule(std::chrono::nanoseconds firstDeadline, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override;
    void setEventHandler(std::function<void()> handler) override;
    void resume() override;
    void cancel() override;
    bool isCancelled() const override { return cancelled_; }

  private:
    void arm();
    void fire();

    const std::weak_ptr<QtMainQueue> queue_;
    std::unique_ptr<QTimer> timer_;          // main
    std::function<void()> handler_;          // main
    std::optional<TimerSchedule> schedule_;  // main, empty once a one-shot has fired
    Time deadline_{0};                       // main
    bool resumed_ = false;                   // main
    bool cancelled_ = false;                 // main
};

}  // namespace dispatch
