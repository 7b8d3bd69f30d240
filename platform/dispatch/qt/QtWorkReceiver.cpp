#include "platform/dispatch/qt/QtWorkReceiver.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace dispatch {

void QtWorkReceiver::post(Work work) {
    MutexLock lock(mutex_);
    waiting_.push_back(std::move(work));
    // Made and posted under the lock, so that the event, which Qt deletes on the receiving
    // thread, is ordered before it as well.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

void QtWorkReceiver::customEvent(QEvent*) {
    Work work;
    {
        MutexLock lock(mutex_);
        if (waiting_.empty()) {
            return;
        }
        work = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The work may close the queue, which deletes this object: nothing here is touched after.
    work();
}

}  // namespace dispatch
