#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bench/support/TimerWatch.h"
#include "platform/dispatch/Dispatcher.h"

namespace bench {

// Another dispatcher, except that every timer made on the queue with one label (the capture
// queue, whose only timer paces the frames) goes through a watch of its own.
class WatchedDispatcher final : public dispatch::Dispatcher {
  public:
    using MakeWatch = std::function<std::shared_ptr<TimerWatch>()>;

    WatchedDispatcher(std::shared_ptr<dispatch::Dispatcher> inner, std::string label,
                      MakeWatch makeWatch);

    std::shared_ptr<dispatch::Queue> mainQueue() override;
    std::shared_ptr<dispatch::Queue> makeQueue(std::string label,
                                               dispatch::QualityOfService qos) override;
    dispatch::Time now() const override;

  private:
    const std::shared_ptr<dispatch::Dispatcher> inner_;
    const std::string label_;
    const MakeWatch makeWatch_;
};

}  // namespace bench
