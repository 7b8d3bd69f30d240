// The pacing path under load: one minute of virtual time of the whole extension (simulated BRIO,
// capture run, stream, one client) at 1920 × 1080 at 30 and 60 fps and 4096 × 2160 at 30 fps,
// from a camera that delivers 10% slower than the output rate with ±2 ms jitter. Per output frame
// it reports the CPU time and heap allocations of the pacing timer's handler (cadence, retimed
// copy, send; 0 once the first released copies are recycled), the pixel bytes copied on the way
// (0: every frame shares the camera's image) and the largest distance of a delivered timestamp
// from the slot grid (0: exactly on the grid).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraDevice.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStream.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/sim/VirtualScheduler.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"

using namespace std::chrono_literals;

namespace {

constexpr auto runLength = 60s;

std::chrono::nanoseconds threadCPUTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What the pacing timer's handler cost, summed over its firings.
struct PacingCost {
    std::chrono::nanoseconds cpu{0};
    uint64_t allocations = 0;
};

// A timer whose handler is measured; everything else is the wrapped timer's.
class MeasuredTimer final : public dispatch::TimerSource {
  public:
    MeasuredTimer(std::shared_ptr<dispatch::TimerSource> inner, std::shared_ptr<PacingCost> cost)
        : inner_(std::move(inner)), cost_(std::move(cost)) {}

    void schedule(std::chrono::nanoseconds firstDeadline, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override {
        inner_->schedule(firstDeadline, interval, leeway);
    }
    void setEventHandler(std::function<void()> handler) override {
        inner_->setEventHandler([handler = std::move(handler), cost = cost_] {
            const bench::AllocationCounter allocations;
            const auto start = threadCPUTime();
            handler();
            cost->cpu += threadCPUTime() - start;
            cost->allocations += allocations.count();
        });
    }
    void resume() override { inner_->resume(); }
    void cancel() override { inner_->cancel(); }
    bool isCancelled() const override { return inner_->isCancelled(); }

  private:
    const std::shared_ptr<dispatch::TimerSource> inner_;
    const std::shared_ptr<PacingCost> cost_;
};

// The capture queue, whose timers (the pacing timer is its only one) are measured.
class MeasuredQueue final : public dispatch::Queue {
  public:
    MeasuredQueue(std::shared_ptr<dispatch::Queue> inner, std::shared_ptr<PacingCost> cost)
        : inner_(std::move(inner)), cost_(std::move(cost)) {}

    const std::string& label() const override { return inner_->label(); }
    void async(dispatch::Work work) override { inner_->async(std::move(work)); }
    void asyncAfter(dispatch::Time deadline, dispatch::Work work) override {
        inner_->asyncAfter(deadline, std::move(work));
    }
    std::shared_ptr<dispatch::TimerSource> makeTimer(bool strict) override {
        return std::make_shared<MeasuredTimer>(inner_->makeTimer(strict), cost_);
    }
    bool isCurrent() const override { return inner_->isCurrent(); }

  private:
    const std::shared_ptr<dispatch::Queue> inner_;
    const std::shared_ptr<PacingCost> cost_;
};

// The virtual scheduler, with the capture queue measured.
class MeasuringDispatcher final : public dispatch::Dispatcher {
  public:
    MeasuringDispatcher(std::shared_ptr<dispatch::VirtualScheduler> scheduler,
                        std::shared_ptr<PacingCost> cost)
        : scheduler_(std::move(scheduler)), cost_(std::move(cost)) {}

    std::shared_ptr<dispatch::Queue> mainQueue() override { return scheduler_->mainQueue(); }
    std::shared_ptr<dispatch::Queue> makeQueue(std::string label,
                                               dispatch::QualityOfService qos) override {
        auto queue = scheduler_->makeQueue(label, qos);
        if (label == BRIOCapture::queueLabel) {
            return std::make_shared<MeasuredQueue>(std::move(queue), cost_);
        }
        return queue;
    }
    dispatch::Time now() const override { return scheduler_->now(); }

  private:
    const std::shared_ptr<dispatch::VirtualScheduler> scheduler_;
    const std::shared_ptr<PacingCost> cost_;
};

// Sees every camera frame the session produces, beside the run, to know which pixel storages
// are the camera's own.
class CameraImages final : public av::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    void didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                               const std::shared_ptr<cm::SampleBuffer>& buffer,
                               const std::shared_ptr<av::CaptureConnection>&) override {
        if (buffer && buffer->imageBuffer()) {
            storages.insert(buffer->imageBuffer()->storageIdentity());
        }
    }
    void didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                             const std::shared_ptr<cm::SampleBuffer>&,
                             const std::shared_ptr<av::CaptureConnection>&) override {}

    // The camera's images stay in its pool for the whole run, so their storages never move.
    std::set<const void*> storages;
};

// What the client measured of one run.
struct Delivery {
    uint64_t frames = 0;
    uint64_t repeats = 0;
    uint64_t maxGridDeviationNs = 0;
    // Delivered images whose storage the camera never produced, with their size.
    std::vector<std::pair<const void*, std::size_t>> foreignImages;
};

uint64_t roundedDivide(unsigned __int128 numerator, uint64_t denominator) {
    return static_cast<uint64_t>((numerator + denominator / 2) / denominator);
}

struct Run {
    PacingCost pacing;
    Delivery delivery;
    uint64_t copiedBytes = 0;
    uint64_t cameraFrames = 0;
    bool ok = false;
};

Run runOneMinute(int32_t width, int32_t height, int64_t milliFPS) {
    Run run;
    auto cost = std::make_shared<PacingCost>();
    auto scheduler = dispatch::VirtualScheduler::make();
    auto capture = av::SimulatedCaptureSystem::make();
    auto defaults = std::make_shared<foundation::MemoryUserDefaults>();
    defaults->setObject(std::string(CameraDevice::storageKey),
                        storedValue(CameraOutput{0, VideoMode{{width, height}, {milliFPS}}}));

    platform::Services services;
    services.dispatcher = std::make_shared<MeasuringDispatcher>(scheduler, cost);
    services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
    services.standardDefaults = defaults;
    services.captureSystem = capture;
    auto cameraHost = std::make_shared<cmio::SimulatedHost>();
    services.cameraService = cameraHost;
    platform::Environment environment(services);
    {
        auto brio = capture->addBrio(0x14200000);
        // 10% slower than the output, unevenly.
        brio->setFrameDuration(std::chrono::nanoseconds(
            roundedDivide(static_cast<unsigned __int128>(1'000'000'000'000ull) * 10,
                          static_cast<uint64_t>(milliFPS) * 9)));
        brio->setFrameJitter(2ms, 42);

        auto feed = std::make_shared<BRIOCapture>();
        auto device = CameraDevice::make(feed, defaults);
        if (!device) {
            return run;
        }
        auto provider = CameraProvider::make(*device);
        if (!provider) {
            return run;
        }
        cmio::Provider::startService((*provider)->provider());
        auto host = cmio::Host::make((*provider)->provider());

        auto images = std::make_shared<CameraImages>();
        std::optional<uint64_t> origin;
        std::shared_ptr<cm::SampleBuffer> last;
        auto& delivery = run.delivery;
        cameraHost->setSampleHandler([&](const auto&, const std::shared_ptr<cm::SampleBuffer>& copy,
                                         uint32_t, uint64_t hostTime) {
            ++delivery.frames;
            const auto& image = copy->imageBuffer();
            if (last && last->imageBuffer() == image) {
                ++delivery.repeats;
            }
            if (image && images->storages.count(image->storageIdentity()) == 0) {
                delivery.foreignImages.emplace_back(image->storageIdentity(), image->dataSize());
            }
            // The grid: slot n of the rate past the first delivery, rounded to nanoseconds.
            if (!origin) {
                origin = hostTime;
            }
            const auto rate = static_cast<uint64_t>(milliFPS);
            const uint64_t slot = roundedDivide(
                static_cast<unsigned __int128>(hostTime - *origin) * rate, 1'000'000'000'000ull);
            const uint64_t expected =
                *origin +
                roundedDivide(static_cast<unsigned __int128>(slot) * 1'000'000'000'000ull, rate);
            const uint64_t deviation =
                hostTime > expected ? hostTime - expected : expected - hostTime;
            const auto presented = copy->presentationTimeStamp().convertScale(
                1'000'000'000, cm::Time::Rounding::towardZero);
            const uint64_t stamp = static_cast<uint64_t>(presented.value) > hostTime
                                       ? static_cast<uint64_t>(presented.value) - hostTime
                                       : hostTime - static_cast<uint64_t>(presented.value);
            delivery.maxGridDeviationNs = std::max({delivery.maxGridDeviationNs, deviation, stamp});
            last = copy;
        });

        const cmio::Client client{"local.bench", 1, "local.bench"};
        auto stream = (*device)->source()->stream();
        bool started = false;
        host->connect(client, [&](std::expected<void, cmio::Error> connected) {
            if (connected) {
                host->startStream(client, stream, [&](std::expected<void, cmio::Error> result) {
                    started = result.has_value();
                });
            }
        });
        scheduler->runUntilIdle();
        auto sessions = capture->sessions();
        if (!started || sessions.empty()) {
            scheduler->discardPending();
            return run;
        }
        // Beside the run's own output, one that only notes the camera's images.
        auto watcher = capture->makeVideoDataOutput();
        watcher->setSampleBufferDelegate(images, dispatch::Queue::main());
        sessions.front()->addOutput(watcher);

        scheduler->advance(runLength);
        run.pacing = *cost;
        run.cameraFrames = brio->framesProduced();

        last.reset();
        host->stopStream(client, stream, [](std::expected<void, cmio::Error>) {});
        scheduler->runUntilIdle();
        for (const auto& [storage, size] : delivery.foreignImages) {
            if (images->storages.count(storage) == 0) {
                run.copiedBytes += size;
            }
        }
        run.ok = delivery.frames > 0;
        scheduler->discardPending();
    }
    return run;
}

void pacing(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const auto milliFPS = state.range(2);

    Run total;
    for (auto _ : state) {
        auto run = runOneMinute(width, height, milliFPS);
        if (!run.ok) {
            state.SkipWithError("the run delivered nothing");
            return;
        }
        total.pacing.cpu += run.pacing.cpu;
        total.pacing.allocations += run.pacing.allocations;
        total.delivery.frames += run.delivery.frames;
        total.delivery.repeats += run.delivery.repeats;
        total.delivery.maxGridDeviationNs =
            std::max(total.delivery.maxGridDeviationNs, run.delivery.maxGridDeviationNs);
        total.copiedBytes += run.copiedBytes;
        total.cameraFrames += run.cameraFrames;
    }
    const auto frames = static_cast<double>(total.delivery.frames);
    state.counters["outputFrames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["cameraFrames"] = benchmark::Counter(static_cast<double>(total.cameraFrames),
                                                        benchmark::Counter::kAvgIterations);
    state.counters["repeatsPerFrame"] = static_cast<double>(total.delivery.repeats) / frames;
    state.counters["pacingNsPerFrame"] = static_cast<double>(total.pacing.cpu.count()) / frames;
    state.counters["allocationsPerFrame"] = static_cast<double>(total.pacing.allocations) / frames;
    state.counters["copiedBytesPerFrame"] = static_cast<double>(total.copiedBytes) / frames;
    state.counters["maxGridDeviationNs"] = static_cast<double>(total.delivery.maxGridDeviationNs);
    // Only the first firings of a run may allocate, until released copies come back for reuse.
    const auto iterations = static_cast<uint64_t>(state.iterations());
    if (total.pacing.allocations > 4 * iterations) {
        state.SkipWithError("the pacing path allocated in its steady state");
    } else if (total.copiedBytes != 0) {
        state.SkipWithError("the pacing path copied pixels");
    } else if (total.delivery.maxGridDeviationNs != 0) {
        state.SkipWithError("a frame was delivered off the slot grid");
    }
}
BENCHMARK(pacing)
    ->ArgNames({"width", "height", "milliFPS"})
    ->Args({1920, 1080, 30000})
    ->Args({1920, 1080, 60000})
    ->Args({4096, 2160, 30000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
