#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace dispatch {

// The dispatch service of a process: its main queue, new serial queues and the clock that
// deadlines are measured on. Installed through platform::Environment.
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;

    virtual std::shared_ptr<Queue> mainQueue() = 0;
    virtual std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) = 0;
    virtual Time now() const = 0;
};

}  // namespace dispatch
