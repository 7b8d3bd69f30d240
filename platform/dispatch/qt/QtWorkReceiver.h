#pragma once

#include <QObject>
#include <deque>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"

class QEvent;

namespace dispatch {

// The object work for the Qt main queue is posted to: each item waits here, under a lock of our
// own, and an empty event posted to the object runs the oldest one on the object's thread. Work
// never travels inside Qt's event, so only this lock orders what a posting thread did before
// with the item's run, and a thread sanitizer, which sees our locks but not Qt's, can check
// that. Deleting the object drops what still waits, with its events.
class QtWorkReceiver final : public QObject {
  public:
    QtWorkReceiver() = default;
    QtWorkReceiver(const QtWorkReceiver&) = delete;
    QtWorkReceiver& operator=(const QtWorkReceiver&) = delete;

    // Any thread.
    void post(Work work);

  protected:
    void customEvent(QEvent* event) override;

  private:
    Mutex mutex_;
    std::deque<Work> waiting_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace dispatch
