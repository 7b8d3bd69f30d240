// Cost of painting the simulated BRIO's test card for one frame, at 1920 × 1080 and 3840 × 2160:
// the card is drawn once and then only what changes (the moving square, the digits, the blocks)
// is rewritten, into the few images a pool cycles through. Heap allocations per frame must be 0.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "platform/av/card/TestCard.h"

namespace {

struct PooledImage {
    PooledImage(std::size_t width, std::size_t height)
        : luma(width * height), chroma(width * height / 2), planes{luma.data(),   width,
                                                                   chroma.data(), width,
                                                                   width,         height} {}
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    av::Nv12Planes planes;
    av::TestCard card;
};

void paintCard(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(0));
    const auto height = static_cast<std::size_t>(state.range(1));
    // Four images in turn, as the simulated camera's pool hands them out.
    std::vector<PooledImage> images;
    for (int i = 0; i < 4; ++i) {
        images.emplace_back(width, height);
    }
    uint64_t frame = 0;
    for (auto& image : images) {
        image.card.paint(image.planes, {frame++, std::chrono::nanoseconds{0}, "1920x1080@30fps"});
    }

    uint64_t allocations = 0;
    for (auto _ : state) {
        auto& image = images[frame % images.size()];
        const bench::AllocationCounter counter;
        image.card.paint(image.planes,
                         {frame, std::chrono::nanoseconds{frame * 33'333'333}, "1920x1080@30fps"});
        allocations += counter.count();
        benchmark::DoNotOptimize(image.luma.data());
        ++frame;
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) {
        state.SkipWithError("painting a frame allocated");
    }
}

}  // namespace

BENCHMARK(paintCard)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
