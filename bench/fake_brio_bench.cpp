// Cost of one frame of the fake BRIO's test card, as a capture back-end dequeues it through the
// V4L2 seam on a clock of its own, at 1920 × 1080 and 3840 × 2160 in each format: NV12 painted in
// place, YUYV painted and converted, MJPEG re-encoding only the tiles that changed. The preload
// library runs inside the measured process, so MJPEG at 4K must stay well under a frame time.
#include <benchmark/benchmark.h>

#include <linux/videodev2.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/av/fake/CardCanvas.h"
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

// Beside it, what a whole encode of each frame of the card would cost (TurboJPEG, 4:2:2, the
// same quality): the price the tiles save.
void wholeCardJpeg(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(0));
    const auto height = static_cast<std::size_t>(state.range(1));
    av::CardCanvas canvas{width, height};
    std::vector<uint8_t> blue(width / 2 * height);
    std::vector<uint8_t> red(width / 2 * height);
    tjhandle handle = tjInitCompress();
    std::vector<uint8_t> jpeg(
        tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_422));
    uint64_t frame = 0;
    for (auto _ : state) {
        const auto& image = canvas.paint({frame, std::chrono::nanoseconds{0}, "whole"});
        for (std::size_t row = 0; row < height; ++row) {
            const uint8_t* from = image.chroma + row / 2 * image.chromaStride;
            for (std::size_t column = 0; column < width / 2; ++column) {
                blue[row * (width / 2) + column] = from[2 * column];
                red[row * (width / 2) + column] = from[2 * column + 1];
            }
        }
        const unsigned char* planes[3] = {image.luma, blue.data(), red.data()};
        unsigned char* out = jpeg.data();
        unsigned long size = jpeg.size();
        if (tjCompressFromYUVPlanes(handle, planes, static_cast<int>(width), nullptr,
                                    static_cast<int>(height), TJSAMP_422, &out, &size, 90,
                                    TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("TurboJPEG failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        ++frame;
    }
    tjDestroy(handle);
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
BENCHMARK(wholeCardJpeg)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
