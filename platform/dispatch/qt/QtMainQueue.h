#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"

namespace dispatch {

class QtWorkReceiver;

// The main queue of a Qt application: work is posted to an object that lives on the
// application's thread, so it runs from the Qt event loop, in the order posted. Any thread may
// post. The queue is current on the application's thread, in work items and in Qt's own event
// handling alike, as a main thread is. After close() nothing posted runs any more.
class QtMainQueue final : public Queue, public std::enable_shared_from_this<QtMainQueue> {
  public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    const std::string& label() const override { return label_; }
    void async(Work work) override;
    void asyncAfter(Time deadline, Work work) override;
    std::shared_ptr<TimerSource> makeTimer(bool strict) override;
    bool isCurrent() const override;

    // Drops every waiting item and refuses new ones; on the application's thread.
    void close();

    // The whole milliseconds a Qt timer waits for deadline, rounded up so that it never fires
    // before it.
    static int millisecondsUntil(Time deadline);

  private:
    void runAt(Time deadline, std::shared_ptr<Work> work) HOLVANE_EXCLUDES(mutex_);

    const std::string label_;
    mutable Mutex mutex_;
    // Deleted by close() or the destructor, on the application's thread.
    std::unique_ptr<QtWorkReceiver> context_ HOLVANE_GUARDED_BY(mutex_);
    bool closed_ HOLVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace dispatch
