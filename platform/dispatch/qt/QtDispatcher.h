#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Dispatcher.h"

namespace dispatch {

class QtMainQueue;
class ThreadDispatcher;

// The dispatcher of a Qt application: its main queue is the Qt event loop of the application's
// thread, so that work posted to it (request callbacks, delayed work) runs on the thread that
// draws. Other queues are real serial queues with threads of their own. Make and destroy it on
// the application's thread while the QCoreApplication exists.
class QtDispatcher final : public Dispatcher {
  public:
    QtDispatcher();
    ~QtDispatcher() override;
    QtDispatcher(const QtDispatcher&) = delete;
    QtDispatcher& operator=(const QtDispatcher&) = delete;

    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) override;
    Time now() const override;

  private:
    const std::shared_ptr<QtMainQueue> main_;
    const std::unique_ptr<ThreadDispatcher> others_;
};

}  // namespace dispatch
