// Cost of one frame of the fake BRIO's test card, as a capture back-end dequeues it through the
// V4L2 seam on a clock of its own, at 1920 × 1080 and 3840 × 2160 in each format: NV12 painted in
// place, YUYV painted and converted, MJPEG re-encoding only the tiles that changed. The preload
// library runs inside the measured process, so MJPEG at 4K must stay well under a frame time.
#include <benchmark/benchmark.h>

#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/FakeV4l2Calls.h"
#include "platform/av/linux/V4l2Device.h"

namespace {

template <uint32_t pixelFormat>
void fakeBrioFrame(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    std::chrono::nanoseconds now{std::chrono::seconds{1}};
    const v4l2_fract thirtieth{1, 30};
    av::FakeBrio::Options options;
    options.clock = [&now] { return now; };
    // One size of the format, 4K included: what is measured is the picture, not the list.
    options.formats = {{{pixelFormat, {{width, height, {{thirtieth, thirtieth}}}}}}};
    auto camera = std::make_shared<av::FakeBrio>(options);
    auto calls = std::make_shared<av::FakeV4l2Calls>();
    calls->addCamera("/dev/video0", camera);
    auto device = av::V4l2Device::open(calls, "/dev/video0");
    if (!device || !(*device)->setFormat(pixelFormat, width, height) ||
        !(*device)->mapAndQueueBuffers(4) || !(*device)->streamOn()) {
        state.SkipWithError("the fake BRIO did not stream");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        now += std::chrono::nanoseconds{33'333'334};
        const auto buffer = (*device)->dequeueBuffer();
        if (!buffer) {
            state.SkipWithError("no frame");
            return;
        }
        bytes += buffer->bytesused;
        (void)(*device)->queueBuffer(buffer->index);
    }
    state.counters["bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"width", "height"})
        ->Args({1920, 1080})
        ->Args({3840, 2160})
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(fakeBrioFrame<V4L2_PIX_FMT_NV12>)->Name("fakeBrioFrame/NV12")->Apply(sizes);
BENCHMARK(fakeBrioFrame<V4L2_PIX_FMT_YUYV>)->Name("fakeBrioFrame/YUYV")->Apply(sizes);
BENCHMARK(fakeBrioFrame<V4L2_PIX_FMT_MJPEG>)->Name("fakeBrioFrame/MJPEG")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
