// A repeating strict timer on a real queue: what each firing costs its queue's thread between
// one handler and the next (taking the firing, re-arming it, the wait), in heap allocations,
// which must be 0 once it runs, and how late it fires past each deadline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"

using namespace std::chrono_literals;

namespace {

constexpr int firings = 200;
// The first firings may still grow what the loop keeps for its timers.
constexpr int warmUp = 2;

void strictTimer(benchmark::State& state) {
    const auto interval = std::chrono::nanoseconds(state.range(0));
    dispatch::ThreadDispatcher dispatcher;
    auto queue =
        dispatcher.makeQueue("local.bench.timer", dispatch::QualityOfService::defaultClass);
    uint64_t steadyAllocations = 0;
    std::vector<int64_t> lateness;
    lateness.reserve(firings);
    for (auto _ : state) {
        int fired = 0;
        uint64_t last = 0;
        std::promise<void> done;
        auto timer = queue->makeTimer(true);
        const auto first = dispatcher.now() + interval;
        timer->setEventHandler([&] {
            const auto now = dispatch::monotonicNow();
            const auto allocations = bench::AllocationCounter::onThisThread();
            if (fired >= warmUp) {
                steadyAllocations += allocations - last;
                // Past the latest deadline: a late firing stands for the ones it passed.
                lateness.push_back(((now - first) % interval).count());
            }
            last = allocations;
            if (++fired == firings) {
                timer->cancel();
                done.set_value();
            }
        });
        timer->schedule(first, interval, 400us);
        timer->resume();
        done.get_future().wait();
    }
    std::sort(lateness.begin(), lateness.end());
    const auto steadyFirings = static_cast<double>(state.iterations()) * (firings - warmUp);
    state.counters["allocationsPerFiring"] = static_cast<double>(steadyAllocations) / steadyFirings;
    if (!lateness.empty()) {
        state.counters["latenessP50us"] = static_cast<double>(lateness[lateness.size() / 2]) / 1000;
        state.counters["latenessMaxus"] = static_cast<double>(lateness.back()) / 1000;
    }
    if (steadyAllocations != 0) {
        state.SkipWithError("a steady-state timer firing allocated");
    }
}
BENCHMARK(strictTimer)->ArgName("intervalNs")->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
