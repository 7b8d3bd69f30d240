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
#include "bench/support/TimerWatch.h"
#include "bench/support/VirtualCamera.h"
#include "bench/support/WatchedDispatcher.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/sim/VirtualScheduler.h"

using namespace holvane;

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

// The pacing timer's firings, each measured around its handler.
class PacingWatch final : public bench::TimerWatch {
  public:
    explicit PacingWatch(std::shared_ptr<PacingCost> cost) : cost_(std::move(cost)) {}

    void fire(const std::function<void()>& handler) override {
        const bench::AllocationCounter allocations;
        const auto start = threadCPUTime();
        handler();
        cost_->cpu += threadCPUTime() - start;
        cost_->allocations += allocations.count();
    }

  private:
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
    auto camera =
        bench::VirtualCamera::make(CameraOutput{0, VideoMode{{width, height}, {milliFPS}}},
                                   [cost] { return std::make_shared<PacingWatch>(cost); });
    if (!camera) {
        return run;
    }
    const auto& scheduler = camera->scheduler;
    const auto& capture = camera->capture;
    {
        auto brio = capture->addBrio(0x14200000);
        // 10% slower than the output, unevenly.
        brio->setFrameDuration(std::chrono::nanoseconds(
            roundedDivide(static_cast<unsigned __int128>(1'000'000'000'000ull) * 10,
                          static_cast<uint64_t>(milliFPS) * 9)));
        brio->setFrameJitter(2ms, 42);

        auto images = std::make_shared<CameraImages>();
        std::optional<uint64_t> origin;
        std::shared_ptr<cm::SampleBuffer> last;
        auto& delivery = run.delivery;
        camera->cameraHost->setSampleHandler([&](const auto&,
                                                 const std::shared_ptr<cm::SampleBuffer>& copy,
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

        if (!camera->start()) {
            return run;
        }
        auto sessions = capture->sessions();
        // Beside the run's own output, one that only notes the camera's images.
        auto watcher = capture->makeVideoDataOutput();
        watcher->setSampleBufferDelegate(images, dispatch::Queue::main());
        sessions.front()->addOutput(watcher);

        scheduler->advance(runLength);
        run.pacing = *cost;
        run.cameraFrames = brio->framesProduced();

        last.reset();
        camera->stop();
        for (const auto& [storage, size] : delivery.foreignImages) {
            if (images->storages.count(storage) == 0) {
                run.copiedBytes += size;
            }
        }
        run.ok = delivery.frames > 0;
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
