// Cost of the frame cadence per camera frame and per timer tick, and proof that neither
// allocates: the allocations counter must read 0.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/AllocationCounter.h"
#include "extension/capture/FrameCadence.h"
#include "platform/cm/Time.h"

using namespace holvane;

namespace {

cm::Time ns(int64_t nanoseconds) {
    return cm::Time::make(nanoseconds, 1000000000);
}

constexpr int64_t slotNs = 33333333;  // about one slot at 30 fps

// Counts only around the measured call: the benchmark loop itself may allocate when it starts and
// stops timing.
template <typename Call>
auto counted(uint64_t& allocations, Call&& call) {
    const bench::AllocationCounter counter;
    auto result = call();
    allocations += counter.count();
    return result;
}

void reportAllocations(benchmark::State& state, uint64_t allocations) {
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) {
        state.SkipWithError("the cadence allocated on the heap");
    }
}

void recordArrival(benchmark::State& state) {
    FrameCadence cadence(30000);
    int64_t now = 1000000000;
    uint64_t allocations = 0;
    for (auto _ : state) {
        counted(allocations, [&] {
            cadence.recordArrival(ns(now));
            return 0;
        });
        now += slotNs;
        benchmark::DoNotOptimize(cadence);
    }
    reportAllocations(state, allocations);
}
BENCHMARK(recordArrival);

// A tick that releases a slot, every iteration: the work done at each frame on time.
void nextSlotReleasing(benchmark::State& state) {
    const int64_t milliFPS = state.range(0);
    const int64_t period = 1000000000000 / milliFPS;
    FrameCadence cadence(milliFPS);
    int64_t now = 1000000000;
    cadence.recordArrival(ns(now));
    int64_t tick = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        // A repeat every third slot keeps both the new-frame and the repeat path busy.
        benchmark::DoNotOptimize(counted(allocations, [&] {
            if (tick % 3 != 0) {
                cadence.recordArrival(ns(now));
            }
            return cadence.nextSlot(ns(now));
        }));
        now += period;
        ++tick;
    }
    reportAllocations(state, allocations);
}
BENCHMARK(nextSlotReleasing)->Arg(30000)->Arg(29970)->Arg(120000);

// A second tick within a slot already released: the common early exit.
void nextSlotWithinReleasedSlot(benchmark::State& state) {
    FrameCadence cadence(30000);
    const int64_t now = 1000000000;
    cadence.recordArrival(ns(now));
    cadence.nextSlot(ns(now));
    uint64_t allocations = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            counted(allocations, [&] { return cadence.nextSlot(ns(now + 1000000)); }));
    }
    reportAllocations(state, allocations);
}
BENCHMARK(nextSlotWithinReleasedSlot);

void isStalled(benchmark::State& state) {
    FrameCadence cadence(30000);
    cadence.recordArrival(ns(1000000000));
    uint64_t allocations = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            counted(allocations, [&] { return cadence.isStalled(ns(1100000000)); }));
    }
    reportAllocations(state, allocations);
}
BENCHMARK(isStalled);

}  // namespace

BENCHMARK_MAIN();
