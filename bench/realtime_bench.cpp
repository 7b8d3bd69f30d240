// The pacing on the real queues: the whole extension (simulated BRIO at the output rate, capture
// run, stream, one client) on the thread-backed dispatcher and the monotonic host clock, at
// 1920 × 1080 at 30 and 60 fps and 640 × 480 at 120 fps, each followed by a bare absolute
// clock_nanosleep loop at the same rate, the floor that this machine gives a timer at that moment.
// It prints one table: slots lost, send time minus slot time, timer lateness beside the bare
// loop's, CPU and wake-ups per output frame, and allocations per tick.
//
//     HOLVANE_REALTIME_SECONDS  seconds per mode and per bare loop (default 20)
//     HOLVANE_REALTIME_LOAD     busy threads to run meanwhile: a number, or "all" for one per core
//
// Only the allocation target reports an error: the timing figures depend on the machine and are
// printed beside their targets instead.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/AllocationCounter.h"
#include "bench/support/TimerWatch.h"
#include "bench/support/WatchedDispatcher.h"
#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraDevice.h"
#include "extension/core/CameraFeed.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStream.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"

using namespace holvane;

using namespace std::chrono_literals;

namespace {

using Nanoseconds = std::chrono::nanoseconds;

std::optional<double> environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

Nanoseconds runLength() {
    const double seconds =
        std::clamp(environmentNumber("HOLVANE_REALTIME_SECONDS").value_or(20.0), 0.5, 3600.0);
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
}

unsigned loadThreads() {
    const char* text = std::getenv("HOLVANE_REALTIME_LOAD");
    if (text && std::string(text) == "all") {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(
        std::clamp(environmentNumber("HOLVANE_REALTIME_LOAD").value_or(0), 0.0, 1024.0));
}

Nanoseconds cpuTime(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
}

// Busy threads that keep every core they get working, for as long as the object lives.
class CPULoad {
  public:
    explicit CPULoad(unsigned threads) {
        for (unsigned n = 0; n < threads; ++n) {
            threads_.emplace_back([this] {
                uint64_t x = 1;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int i = 0; i < 10000; ++i) {
                        x = x * 6364136223846793005ull + 1442695040888963407ull;
                    }
                }
                sink_.fetch_add(x, std::memory_order_relaxed);
            });
            clockid_t clock{};
            if (pthread_getcpuclockid(threads_.back().native_handle(), &clock) == 0) {
                clocks_.push_back(clock);
            }
        }
    }
    ~CPULoad() {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    CPULoad(const CPULoad&) = delete;
    CPULoad& operator=(const CPULoad&) = delete;

    // CPU time the busy threads have taken so far.
    Nanoseconds cpu() const {
        Nanoseconds total{0};
        for (const auto clock : clocks_) {
            total += cpuTime(clock);
        }
        return total;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sink_{0};
    std::vector<std::thread> threads_;
    std::vector<clockid_t> clocks_;
};

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Percentiles percentiles(std::vector<int64_t> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return static_cast<double>(values[static_cast<std::size_t>(q * (values.size() - 1))]);
    };
    return {at(0.5), at(0.99), static_cast<double>(values.back())};
}

// The simulated BRIO's own thread stands in for the camera driver's, which a real camera wakes
// whatever the extension does; its wake-ups are told apart from the extension's.
constexpr const char* cameraThreadName = "vane.sim.camera";

// Reads a small /proc file into buffer without the heap, so that the capture queue may read it
// between ticks without counting as a tick's allocation.
std::string_view readSmallFile(const char* path, char* buffer, std::size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t got = read(fd, buffer, size - 1);
    close(fd);
    return got > 0 ? std::string_view(buffer, static_cast<std::size_t>(got)) : std::string_view{};
}

// Voluntary context switches of the thread named cameraThreadName, if there is one.
long cameraThreadWakeUps() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return 0;
    }
    long wakeUps = 0;
    char path[512];
    char buffer[4096];
    while (const dirent* entry = readdir(tasks)) {
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        if (readSmallFile(path, buffer, sizeof buffer).starts_with(cameraThreadName)) {
            std::snprintf(path, sizeof path, "/proc/self/task/%s/status", entry->d_name);
            const auto status = readSmallFile(path, buffer, sizeof buffer);
            constexpr std::string_view key = "voluntary_ctxt_switches:";
            if (const auto at = status.find(key); at != std::string_view::npos) {
                wakeUps = std::strtol(status.data() + at + key.size(), nullptr, 10);
            }
        }
    }
    closedir(tasks);
    return wakeUps;
}

struct ProcessUsage {
    Nanoseconds cpu{0};
    long wakeUps = 0;
    long cameraWakeUps = 0;
};

// The process's CPU time less loadCPU, what the added load's threads took.
ProcessUsage processUsage(Nanoseconds loadCPU) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return {cpu - loadCPU, usage.ru_nvcsw, cameraThreadWakeUps()};
}

// What the pacing timer's handler sees at each firing, on the capture queue's thread.
struct TickRecord {
    Nanoseconds lateness{0};   // past the timer's deadline
    uint64_t allocations = 0;  // the thread's allocations so far
    long wakeUps = 0;          // the thread's voluntary context switches so far
    Nanoseconds cpu{0};        // the thread's CPU time so far
    uint64_t reports = 0;      // states the run has reported so far
};

// Fixed-size logs, so that recording allocates nothing on the measured threads.
struct Log {
    explicit Log(std::size_t capacity) {
        ticks.reserve(capacity);
        samples.reserve(capacity);
    }
    struct Sample {
        uint64_t slotTime = 0;
        int64_t sent = 0;
        bool repeat = false;
        bool discontinuity = false;
    };
    std::vector<TickRecord> ticks;           // capture
    std::vector<Sample> samples;             // capture
    std::shared_ptr<cm::SampleBuffer> last;  // capture
    uint64_t reports = 0;                    // capture

    // The measured span runs from the first tick at or after beginAt to the first at or after
    // endAt; both are read by those ticks, so that nothing else wakes for them.
    dispatch::Time beginAt = dispatch::Time::max();
    dispatch::Time endAt = dispatch::Time::max();
    std::function<Nanoseconds()> loadCPU;
    // Called once, by the tick that ends the span.
    std::function<void()> ended;
    std::optional<std::size_t> ticksAtBegin;  // capture
    std::optional<std::size_t> ticksAtEnd;    // capture
    std::size_t samplesAtBegin = 0;           // capture
    std::size_t samplesAtEnd = 0;             // capture
    ProcessUsage begin;                       // capture
    ProcessUsage end;                         // capture

    // At each tick, before its handler: opens or closes the span when it is time.
    // True when this tick closed it.
    bool mark(dispatch::Time now) {
        if (!ticksAtBegin && now >= beginAt) {
            begin = processUsage(loadCPU());
            ticksAtBegin = ticks.size() - 1;
            samplesAtBegin = samples.size();
        } else if (ticksAtBegin && !ticksAtEnd && now >= endAt) {
            end = processUsage(loadCPU());
            ticksAtEnd = ticks.size();
            samplesAtEnd = samples.size();
            return true;
        }
        return false;
    }
};

// The capture feed, with the states its runs report counted: a tick that reports a new state
// posts it to the device, which is no steady-state tick.
class CountedFeed final : public CameraFeed {
  public:
    CountedFeed(std::shared_ptr<BRIOCapture> inner, std::shared_ptr<Log> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    void start(CameraOutput output, std::shared_ptr<CameraFrames> frames,
               std::function<void(CameraStatus::State)> update) override {
        inner_->start(output, std::move(frames),
                      [update = std::move(update), log = log_](CameraStatus::State state) {
                          ++log->reports;
                          update(state);
                      });
    }
    void stop() override { inner_->stop(); }

  private:
    const std::shared_ptr<BRIOCapture> inner_;
    const std::shared_ptr<Log> log_;
};

// The pacing timer, with each firing logged before its handler runs.
class TickWatch final : public bench::TimerWatch {
  public:
    explicit TickWatch(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    void scheduled(Nanoseconds firstDeadline, Nanoseconds interval) override {
        first_ = firstDeadline;
        interval_ = interval;
    }
    void fire(const std::function<void()>& handler) override {
        const auto now = dispatch::monotonicNow();
        auto& log = *log_;
        if (log.ticks.size() < log.ticks.capacity() && interval_ > 0ns) {
            rusage usage{};
            getrusage(RUSAGE_THREAD, &usage);
            const auto due = first_ + (now - first_) / interval_ * interval_;
            log.ticks.push_back(TickRecord{now - due, bench::AllocationCounter::onThisThread(),
                                           usage.ru_nvcsw, cpuTime(CLOCK_THREAD_CPUTIME_ID),
                                           log.reports});
            if (log.mark(now)) {
                handler();
                log.ended();
                return;
            }
        }
        handler();
    }

  private:
    const std::shared_ptr<Log> log_;
    Nanoseconds first_{0};     // capture
    Nanoseconds interval_{0};  // capture
};

struct Figures {
    std::string mode;
    uint64_t slots = 0;
    uint64_t lost = 0;
    uint64_t repeats = 0;
    uint64_t discontinuities = 0;
    Percentiles sendMinusSlot;  // microseconds
    Percentiles lateness;       // microseconds
    double cpuPerFrame = 0;     // microseconds, whole process
    double captureCPUPerFrame = 0;
    double wakeUpsPerFrame = 0;           // whole process
    double extensionWakeUpsPerFrame = 0;  // all but the simulated camera's thread
    double captureWakeUpsPerFrame = 0;
    double allocationsPerTick = 0;
    Percentiles bareLateness;
    double bareCPUPerWakeUp = 0;
    bool ok = false;
};

std::vector<Figures>& table() {
    static std::vector<Figures> figures;
    return figures;
}

struct World {
    // The log that the run in progress writes to.
    struct Current {
        std::shared_ptr<Log> log;
    };
    std::shared_ptr<Current> current = std::make_shared<Current>();
    std::shared_ptr<dispatch::ThreadDispatcher> threads;
    std::shared_ptr<foundation::MemoryUserDefaults> defaults;
    std::shared_ptr<cmio::SimulatedHost> cameraHost;
    std::unique_ptr<platform::Environment> environment;
};

World& world() {
    static World made = [] {
        World w;
        w.threads = std::make_shared<dispatch::ThreadDispatcher>();
        w.defaults = std::make_shared<foundation::MemoryUserDefaults>();
        auto capture = av::SimulatedCaptureSystem::make();
        capture->addBrio(0x14200000);
        platform::Services services;
        services.dispatcher = std::make_shared<bench::WatchedDispatcher>(
            w.threads, BRIOCapture::queueLabel,
            [current = w.current] { return std::make_shared<TickWatch>(current->log); });
        services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
        services.standardDefaults = w.defaults;
        services.captureSystem = capture;
        w.cameraHost = std::make_shared<cmio::SimulatedHost>();
        services.cameraService = w.cameraHost;
        w.environment = std::make_unique<platform::Environment>(services);
        return w;
    }();
    return made;
}

// The slot index of each delivery on the grid of the first, and so the slots never delivered.
void countSlots(const std::vector<Log::Sample>& samples, int64_t milliFPS, Figures& figures) {
    if (samples.empty()) {
        return;
    }
    const auto slotOf = [&](uint64_t time) {
        const auto offset = static_cast<unsigned __int128>(time - samples.front().slotTime);
        return static_cast<uint64_t>(
            (offset * static_cast<uint64_t>(milliFPS) + 500'000'000'000ull) / 1'000'000'000'000ull);
    };
    const uint64_t span = slotOf(samples.back().slotTime) + 1;
    figures.slots = span;
    figures.lost = span - samples.size();
    for (const auto& sample : samples) {
        figures.repeats += sample.repeat ? 1 : 0;
        figures.discontinuities += sample.discontinuity ? 1 : 0;
    }
}

// One mode on the real queues: setup, a warm-up of a fifth of the run, the measured rest, stop.
bool runExtension(int32_t width, int32_t height, int64_t milliFPS, Nanoseconds length,
                  const CPULoad& load, Figures& figures) {
    auto& w = world();
    const auto expected = static_cast<std::size_t>(
        static_cast<double>(length.count()) * static_cast<double>(milliFPS) / 1e12 * 1.5 + 64);
    auto log = std::make_shared<Log>(expected);
    w.current->log = log;
    w.defaults->setObject(std::string(CameraDevice::storageKey),
                          storedValue(CameraOutput{0, VideoMode{{width, height}, {milliFPS}}}));

    auto feed = std::make_shared<BRIOCapture>();
    auto device = CameraDevice::make(std::make_shared<CountedFeed>(feed, log), w.defaults);
    if (!device) {
        return false;
    }
    auto provider = CameraProvider::make(*device);
    if (!provider) {
        return false;
    }
    cmio::Provider::startService((*provider)->provider());
    auto host = cmio::Host::make((*provider)->provider());
    w.cameraHost->setSampleHandler([log](const auto&, const std::shared_ptr<cm::SampleBuffer>& copy,
                                         uint32_t discontinuity, uint64_t hostTime) {
        const auto sent = dispatch::monotonicNow().count();
        const bool repeat = log->last && log->last->imageBuffer() == copy->imageBuffer();
        log->last = copy;
        if (log->samples.size() < log->samples.capacity()) {
            log->samples.push_back(Log::Sample{hostTime, sent, repeat, discontinuity != 0});
        }
    });

    const cmio::Client client{"local.bench.realtime", 1, "local.bench.realtime"};
    auto stream = (*device)->source()->stream();
    auto main = dispatch::Queue::main();
    bool started = false;
    log->loadCPU = [&load] { return load.cpu(); };
    log->ended = [&] {
        main->async([&] {
            host->stopStream(client, stream, [&](auto) {
                // Once the run's teardown has gone by on the capture queue.
                feed->queue()->async([&] { main->async([&] { w.threads->stopMain(); }); });
            });
        });
    };
    main->async([&] {
        host->connect(client, [&](std::expected<void, cmio::Error> connected) {
            if (!connected) {
                w.threads->stopMain();
                return;
            }
            host->startStream(client, stream, [&](std::expected<void, cmio::Error> result) {
                started = result.has_value();
                if (!started) {
                    w.threads->stopMain();
                    return;
                }
                // A fifth of the run warms up; read on the capture queue, so no race.
                const auto at = dispatch::monotonicNow();
                feed->queue()->async([&, at] {
                    log->beginAt = at + length / 5;
                    log->endAt = at + length;
                });
            });
        });
    });
    w.threads->runMain();
    log->last.reset();
    w.current->log.reset();
    if (!started || !log->ticksAtBegin || !log->ticksAtEnd ||
        *log->ticksAtEnd <= *log->ticksAtBegin + 1 ||
        log->samplesAtEnd <= log->samplesAtBegin + 1) {
        return false;
    }
    const std::size_t ticksAtBegin = *log->ticksAtBegin;
    const std::size_t ticksAtEnd = *log->ticksAtEnd;
    const ProcessUsage& begin = log->begin;
    const ProcessUsage& end = log->end;

    const std::vector<Log::Sample> samples(log->samples.begin() + log->samplesAtBegin,
                                           log->samples.begin() + log->samplesAtEnd);
    countSlots(samples, milliFPS, figures);
    std::vector<int64_t> sendMinusSlot;
    for (const auto& sample : samples) {
        sendMinusSlot.push_back((sample.sent - static_cast<int64_t>(sample.slotTime)) / 1000);
    }
    figures.sendMinusSlot = percentiles(sendMinusSlot);
    std::vector<int64_t> lateness;
    for (std::size_t n = ticksAtBegin; n < ticksAtEnd; ++n) {
        lateness.push_back(log->ticks[n].lateness.count());
    }
    figures.lateness = percentiles(lateness);
    figures.lateness = {figures.lateness.p50 / 1000, figures.lateness.p99 / 1000,
                        figures.lateness.max / 1000};
    const auto frames = static_cast<double>(samples.size());
    const auto& first = log->ticks[ticksAtBegin];
    const auto& lastTick = log->ticks[ticksAtEnd - 1];
    const auto ticks = static_cast<double>(ticksAtEnd - 1 - ticksAtBegin);
    figures.cpuPerFrame = static_cast<double>((end.cpu - begin.cpu).count()) / 1000 / frames;
    figures.captureCPUPerFrame =
        static_cast<double>((lastTick.cpu - first.cpu).count()) / 1000 / ticks;
    figures.wakeUpsPerFrame = static_cast<double>(end.wakeUps - begin.wakeUps) / frames;
    figures.extensionWakeUpsPerFrame = static_cast<double>((end.wakeUps - end.cameraWakeUps) -
                                                           (begin.wakeUps - begin.cameraWakeUps)) /
                                       frames;
    figures.captureWakeUpsPerFrame = static_cast<double>(lastTick.wakeUps - first.wakeUps) / ticks;
    // Between one tick and the next, leaving out those where a new state was reported.
    uint64_t allocations = 0;
    uint64_t steadyTicks = 0;
    for (std::size_t n = ticksAtBegin + 1; n < ticksAtEnd; ++n) {
        if (log->ticks[n].reports == log->ticks[n - 1].reports) {
            allocations += log->ticks[n].allocations - log->ticks[n - 1].allocations;
            ++steadyTicks;
        }
    }
    figures.allocationsPerTick =
        steadyTicks ? static_cast<double>(allocations) / static_cast<double>(steadyTicks) : 0;
    return true;
}

// The floor: one thread sleeping to absolute deadlines at the rate, asking for the same timer
// slack as a strict timer.
void runBareLoop(int64_t milliFPS, Nanoseconds length, Figures& figures) {
    std::vector<int64_t> lateness;
    lateness.reserve(static_cast<std::size_t>(
        static_cast<double>(length.count()) * static_cast<double>(milliFPS) / 1e12 + 16));
    Nanoseconds cpu{0};
    std::thread thread([&] {
        prctl(PR_SET_TIMERSLACK, 1ul, 0, 0, 0);
        const auto interval = Nanoseconds(1'000'000'000'000ll / milliFPS);
        const auto start = dispatch::monotonicNow();
        const auto cpuStart = cpuTime(CLOCK_THREAD_CPUTIME_ID);
        for (auto deadline = start + interval; deadline < start + length; deadline += interval) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
            const timespec due{static_cast<time_t>(seconds.count()),
                               static_cast<long>((deadline - seconds).count())};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
            }
            lateness.push_back((dispatch::monotonicNow() - deadline).count());
        }
        cpu = cpuTime(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    });
    thread.join();
    const auto p = percentiles(lateness);
    figures.bareLateness = {p.p50 / 1000, p.p99 / 1000, p.max / 1000};
    figures.bareCPUPerWakeUp =
        lateness.empty() ? 0 : static_cast<double>(cpu.count()) / 1000 / lateness.size();
}

void realtime(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const auto milliFPS = state.range(2);
    const auto length = runLength();
    Figures figures;
    figures.mode = std::to_string(width) + "×" + std::to_string(height) + "@" +
                   std::to_string(milliFPS / 1000);
    for (auto _ : state) {
        const CPULoad load(loadThreads());
        figures.ok = runExtension(width, height, milliFPS, length, load, figures);
        runBareLoop(milliFPS, length, figures);
    }
    if (!figures.ok) {
        state.SkipWithError("the run delivered nothing");
        return;
    }
    state.counters["slotsLost"] = static_cast<double>(figures.lost);
    state.counters["sendMinusSlotP50us"] = figures.sendMinusSlot.p50;
    state.counters["latenessP50us"] = figures.lateness.p50;
    state.counters["bareLatenessP50us"] = figures.bareLateness.p50;
    state.counters["wakeUpsPerFrame"] = figures.wakeUpsPerFrame;
    state.counters["allocationsPerTick"] = figures.allocationsPerTick;
    table().push_back(figures);
    if (figures.allocationsPerTick > 0) {
        state.SkipWithError("a steady-state tick allocated");
    }
}
BENCHMARK(realtime)
    ->ArgNames({"width", "height", "milliFPS"})
    ->Args({1920, 1080, 30000})
    ->Args({1920, 1080, 60000})
    ->Args({640, 480, 120000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

const char* verdict(bool met) {
    return met ? "yes" : "NO";
}

void printTable() {
    const unsigned load = loadThreads();
    std::printf("\nPacing on the real queues, %.1f s per mode, %s\n",
                std::chrono::duration<double>(runLength()).count(),
                load ? (std::to_string(load) + " busy threads").c_str() : "no added load");
    std::printf("%-15s %8s %6s %5s %5s  %-22s %-22s %-22s %9s %9s %8s %7s %7s %7s %7s\n", "mode",
                "slots", "lost", "rep", "disc", "send-slot p50/p99/max", "tick late p50/99/max",
                "bare late p50/99/max", "cpu/frame", "cap cpu", "bare cpu", "wake", "ext wk",
                "cap wk", "alloc");
    for (const auto& f : table()) {
        char send[64];
        char late[64];
        char bare[64];
        std::snprintf(send, sizeof send, "%.0f/%.0f/%.0f us", f.sendMinusSlot.p50,
                      f.sendMinusSlot.p99, f.sendMinusSlot.max);
        std::snprintf(late, sizeof late, "%.0f/%.0f/%.0f us", f.lateness.p50, f.lateness.p99,
                      f.lateness.max);
        std::snprintf(bare, sizeof bare, "%.0f/%.0f/%.0f us", f.bareLateness.p50,
                      f.bareLateness.p99, f.bareLateness.max);
        std::printf("%-15s %8" PRIu64 " %6" PRIu64 " %5" PRIu64 " %5" PRIu64
                    "  %-22s %-22s %-22s %7.1fus %7.1fus %6.1fus %7.2f %7.2f %7.2f %7.2f\n",
                    f.mode.c_str(), f.slots, f.lost, f.repeats, f.discontinuities, send, late, bare,
                    f.cpuPerFrame, f.captureCPUPerFrame, f.bareCPUPerWakeUp, f.wakeUpsPerFrame,
                    f.extensionWakeUpsPerFrame, f.captureWakeUpsPerFrame, f.allocationsPerTick);
    }
    std::printf(
        "\nPer output frame: cpu of the whole process, cap of the capture queue's thread alone, "
        "bare of one wake-up of the bare loop; wake-ups (voluntary context switches) of the "
        "whole process, of all but the simulated camera's own thread (ext), of the capture "
        "thread (cap). rep: repeated frames; disc: deliveries marked discontinuous.\n\nTargets "
        "(wake-ups: ext):\n");
    for (const auto& f : table()) {
        const double lostRate = f.slots ? static_cast<double>(f.lost) / f.slots : 0;
        const bool lostMet = load ? lostRate < 1e-4 : f.lost == 0;
        std::printf(
            "%-15s lost %s (%s) · median lateness ≤ 1.1 × bare %s (%.1f ≤ %.1f) · "
            "0 allocations per tick %s · ≤ 2 wake-ups per frame %s\n",
            f.mode.c_str(), verdict(lostMet), load ? "< 1 in 10,000" : "0",
            verdict(f.lateness.p50 <= 1.1 * f.bareLateness.p50), f.lateness.p50,
            1.1 * f.bareLateness.p50, verdict(f.allocationsPerTick == 0),
            verdict(f.extensionWakeUpsPerFrame <= 2.0));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    world();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    // The worker threads may still hold the last run's queues; the process ends as the
    // extension's does, without unwinding the dispatcher under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(EXIT_SUCCESS);
}
