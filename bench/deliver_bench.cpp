// Cost of delivering one paced frame to the stream at 1920 × 1080 and 4096 × 2160: time per
// call, heap allocations per call and pixel bytes copied per call. Both counts must be 0: the
// copy shares the camera's image, and once the first copy has been released its memory serves
// every later one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/support/AllocationCounter.h"
#include "extension/core/CameraFrames.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraStream.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/Device.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/SimulatedEnvironment.h"

using namespace holvane;

namespace {

void deliver(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    SimulatedEnvironment environment;

    auto stream = CameraStream::make(CameraOutput{0, VideoMode{{width, height}, {30000}}});
    if (!stream) {
        state.SkipWithError("no stream for this output");
        return;
    }
    auto device = cmio::Device::make("Bench", "BENCH", std::nullopt, {});
    auto provider = cmio::Provider::make({}, dispatch::Queue::main());
    if (!device->addStream((*stream)->stream()) || !provider->addDevice(device)) {
        state.SkipWithError("the stream could not be registered");
        return;
    }
    auto host = environment.cameraHost();

    auto image = cm::PixelBuffer::make(cm::pixelFormat420v, width, height);
    if (!image) {
        state.SkipWithError("no pixel buffer");
        return;
    }
    const void* cameraPixels = (*image)->storageIdentity();
    auto buffer = cm::SampleBuffer::make(
        {*image, cm::SampleTimingInfo{}, cm::SampleBuffer::DataReadiness::ready, std::nullopt});

    uint64_t copiedBytes = 0;
    uint64_t sent = 0;
    // Looks at each copy and lets it go, as the clients' side does once it has the frame.
    host->setSampleHandler(
        [&](const auto&, const std::shared_ptr<cm::SampleBuffer>& copy, uint32_t, uint64_t) {
            ++sent;
            const auto& pixels = copy->imageBuffer();
            if (pixels == nullptr || pixels->storageIdentity() != cameraPixels) {
                copiedBytes += pixels ? pixels->dataSize() : 0;
            }
        });

    const auto& frames = *(*stream)->frames();
    const int64_t periodNs = 33'333'333;
    int64_t slotNs = 1'000'000'000;
    // The first delivery makes the block that the copies recycle from then on.
    if (!frames.deliver(buffer, cm::Time::make(slotNs - periodNs, 1'000'000'000), false)) {
        state.SkipWithError("the warm-up frame was not delivered");
        return;
    }
    sent = 0;
    uint64_t allocations = 0;
    bool discontinuity = false;
    for (auto _ : state) {
        const auto slot = cm::Time::make(slotNs, 1'000'000'000);
        const bench::AllocationCounter counter;
        const bool delivered = frames.deliver(buffer, slot, discontinuity);
        allocations += counter.count();
        benchmark::DoNotOptimize(delivered);
        slotNs += periodNs;
        discontinuity = !discontinuity;
    }

    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["copiedBytes"] =
        benchmark::Counter(static_cast<double>(copiedBytes), benchmark::Counter::kAvgIterations);
    if (sent != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("a frame was not delivered");
    } else if (allocations != 0) {
        state.SkipWithError("a delivery allocated");
    } else if (copiedBytes != 0) {
        state.SkipWithError("a delivery copied pixels");
    }
}
BENCHMARK(deliver)->Args({1920, 1080})->Args({4096, 2160});

}  // namespace

BENCHMARK_MAIN();
