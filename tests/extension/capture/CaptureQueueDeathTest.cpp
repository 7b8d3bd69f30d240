// A capture run belongs to its capture queue: in a debug build, work of the run that reaches it on
// any other queue stops the process at once, before it can race the queue that owns the run.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraFrames.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraStatus.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cmio/Stream.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/sim/VirtualScheduler.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/SimulatedEnvironment.h"

namespace holvane {

using namespace std::chrono_literals;

namespace {

// A queue that runs the work posted to it on the main queue instead: the fault of a dispatcher
// (or of a caller) that puts the work of one queue on another. It still answers isCurrent() for
// the queue it stands for.
class MisroutedQueue final : public dispatch::Queue {
  public:
    MisroutedQueue(std::shared_ptr<dispatch::Queue> own, std::shared_ptr<dispatch::Queue> main)
        : own_(std::move(own)), main_(std::move(main)) {}

    const std::string& label() const override { return own_->label(); }
    void async(dispatch::Work work) override { main_->async(std::move(work)); }
    void asyncAfter(dispatch::Time deadline, dispatch::Work work) override {
        main_->asyncAfter(deadline, std::move(work));
    }
    std::shared_ptr<dispatch::TimerSource> makeTimer(bool strict) override {
        return own_->makeTimer(strict);
    }
    bool isCurrent() const override { return own_->isCurrent(); }

  private:
    const std::shared_ptr<dispatch::Queue> own_;
    const std::shared_ptr<dispatch::Queue> main_;
};

// A virtual-time dispatcher whose new queues are all misrouted onto its main queue.
class MisroutingDispatcher final : public dispatch::Dispatcher {
  public:
    explicit MisroutingDispatcher(std::shared_ptr<dispatch::VirtualScheduler> scheduler)
        : scheduler_(std::move(scheduler)) {}

    std::shared_ptr<dispatch::Queue> mainQueue() override { return scheduler_->mainQueue(); }
    std::shared_ptr<dispatch::Queue> makeQueue(std::string label,
                                               dispatch::QualityOfService qos) override {
        return std::make_shared<MisroutedQueue>(scheduler_->makeQueue(std::move(label), qos),
                                                scheduler_->mainQueue());
    }
    dispatch::Time now() const override { return scheduler_->now(); }

  private:
    const std::shared_ptr<dispatch::VirtualScheduler> scheduler_;
};

TEST(CaptureQueueDeathTest, WorkOfARunThatRunsOffItsCaptureQueueIsCaught) {
#ifdef NDEBUG
    GTEST_SKIP() << "the queue assertions are compiled out of this build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scheduler = dispatch::VirtualScheduler::make();
    auto capture = av::SimulatedCaptureSystem::make();
    platform::Services services;
    services.dispatcher = std::make_shared<MisroutingDispatcher>(scheduler);
    services.captureSystem = capture;
    services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
    SimulatedEnvironment env{services};
    capture->addBrio(av::SimulatedBrio::defaultLocation);
    auto stream = cmio::Stream::make("Holvane Camera", "stream", cmio::Stream::Direction::source,
                                     cmio::Stream::ClockType::hostTime, {});
    auto frames = std::make_shared<CameraFrames>(CameraOutput::standard, stream);

    auto feed = std::make_shared<BRIOCapture>();
    EXPECT_DEATH(
        {
            feed->start(CameraOutput::standard, frames, [](CameraStatus::State) {});
            scheduler->advance(100ms);
        },
        "isCurrent");
    scheduler->discardPending();
#endif
}

}  // namespace

}  // namespace holvane
