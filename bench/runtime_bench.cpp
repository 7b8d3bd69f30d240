// The live camera against the least a camera node can do, in one private session: a consumer's
// latency (the frame's pts, its host time, against its arrival on CLOCK_MONOTONIC), p50 and p99,
// at 1920 × 1080 at 30 and 60 fps and 4096 × 2160 at 30 fps, and the producing process's CPU per
// frame received at 1920 × 1080 at 30 fps. Each camera row follows its floor, the bare producer
// of tests/runtime/producer with the same format, and says how far it is from it. The targets:
// p99 within 1 ms of the floor's, CPU at most 1.5 times the floor's. Timing is not deterministic,
// so these figures are reported, never turned into errors. Without PipeWire nothing runs, with a
// note.
//
// Beside them, the pixel bytes copied per frame on the way to a consumer, from the camera's
// NV12 buffer (the fake BRIO through the V4L2 back-end) to the consumer: exactly one frame, the
// PipeWire session's copy into the dequeued buffer. A frame the capture copied into an image of
// its own first counts as a second copy (the frame delivery between them copies none, which
// deliver_bench checks). That figure is deterministic: any other is an error.
//
// Then how quickly the live camera answers, each figure printed beside its target and a
// target_met counter (1 or 0), reported like the latencies and never an error, as a loaded
// machine may miss them: the slowest status read from another connection while a flood of mode
// writes comes in (target 100 ms; beside it, the time until every write was answered, which
// the main queue's storing of each accepted mode sets), the time from the last consumer's death
// to the idle status (1 s), from a new mode written while idle to the new device's idle status
// (1 s), and from PipeWire's restart to the camera's node back in it (2 s). The functional tests
// bound these only where a camera that stopped would miss the bound.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/FakeCameraFrames.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/linux/PipeWireSession.h"
#include "tests/runtime/support/BusAnnouncements.h"
#include "tests/runtime/support/CameraBusClient.h"
#include "tests/runtime/support/ChildProcess.h"
#include "tests/runtime/support/ExtensionProcess.h"
#include "tests/runtime/support/FrameConsumer.h"
#include "tests/runtime/support/ModeFlood.h"
#include "tests/runtime/support/MonotonicClock.h"
#include "tests/runtime/support/PipeWireNode.h"
#include "tests/runtime/support/PrivateSession.h"

namespace {

using namespace std::chrono_literals;

enum class Producer { bare, camera };

struct Mode {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    std::string text() const {
        return "1:0:" + std::to_string(width) + ":" + std::to_string(height) + ":" +
               std::to_string(fps * 1000);
    }
};

// The first frames after a link include the link itself; they are not what is measured.
constexpr size_t warmUpFrames = 10;

// The CPU time a process has used so far, all its threads together, in nanoseconds.
int64_t cpuNs(pid_t pid) {
    int64_t total = 0;
    std::error_code error;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        int64_t onCpu = 0;
        if (schedstat >> onCpu) {
            total += onCpu;
        }
    }
    return total;
}

// A producer of the mode, published and ready for a consumer; it stops when this goes.
class RunningProducer {
  public:
    static std::unique_ptr<RunningProducer> start(Producer kind, const Mode& mode,
                                                  const std::filesystem::path& folder) {
        auto running = std::unique_ptr<RunningProducer>(new RunningProducer());
        if (kind == Producer::bare) {
            running->bare_ = ChildProcess::start(
                {HOLVANE_BARE_PRODUCER_PROGRAM, "--width", std::to_string(mode.width), "--height",
                 std::to_string(mode.height), "--milli-fps", std::to_string(mode.fps * 1000)});
            if (!running->bare_) {
                return nullptr;
            }
        } else {
            std::filesystem::remove_all(folder);
            running->camera_ = ExtensionProcess::start(folder);
            if (!running->camera_ || !running->camera_->waitUntilPublished(10s)) {
                return nullptr;
            }
            CameraBusClient bus;
            if (!bus.writeMode(sdbus::Variant(mode.text()))) {
                return nullptr;
            }
        }
        const PipeWireNode::Format wanted{"NV12", mode.width, mode.height, mode.fps, 1};
        const bool published =
            PipeWireNode::waitFor(
                "holvane-camera",
                [&](const auto& nodes) {
                    return nodes.size() == 1 &&
                           nodes[0].formats == std::vector<PipeWireNode::Format>{wanted};
                },
                10s)
                .has_value();
        return published ? std::move(running) : nullptr;
    }

    pid_t pid() const { return bare_ ? bare_->pid() : camera_->pid(); }

  private:
    RunningProducer() = default;
    std::unique_ptr<ChildProcess> bare_;
    std::unique_ptr<ExtensionProcess> camera_;
};

struct Figures {
    double p50Ms = 0;
    double p99Ms = 0;
    double cpuMsPerFrame = 0;
};

// The floors of this run, by benchmark name without the producer.
std::map<std::string, Figures>& floors() {
    static std::map<std::string, Figures> measured;
    return measured;
}

std::filesystem::path& scratch() {
    static std::filesystem::path folder;
    return folder;
}

double percentileMs(std::vector<int64_t> latencies, double fraction) {
    std::sort(latencies.begin(), latencies.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(latencies.size() - 1));
    return static_cast<double>(latencies[index]) / 1e6;
}

// A timing figure that could not be measured is no error (only the deterministic one may be):
// the row says why and runs its iterations empty.
void notMeasured(benchmark::State& state, const char* why) {
    state.SetLabel(std::string("not measured: ") + why);
    for (auto _ : state) {
    }
}

void live(benchmark::State& state, Producer kind, Mode mode) {
    auto producer = RunningProducer::start(kind, mode, scratch() / "camera");
    if (!producer) {
        notMeasured(state, "the producer did not publish its node");
        return;
    }
    auto consumer = FrameConsumer::connect("holvane-camera");
    if (!consumer || !consumer->waitForFrames(warmUpFrames, 10s)) {
        notMeasured(state, "the consumer received no frames");
        return;
    }
    const size_t first = consumer->frames().size();
    const int64_t cpuBefore = cpuNs(producer->pid());
    size_t expected = first;
    bool stopped = false;
    for (auto _ : state) {
        stopped = stopped || !consumer->waitForFrames(++expected, 2s);
    }
    if (stopped) {
        state.SetLabel("not measured: the frames stopped");
        return;
    }
    const int64_t cpuUsed = cpuNs(producer->pid()) - cpuBefore;
    const auto frames = consumer->frames();
    consumer.reset();

    std::vector<int64_t> latencies;
    for (size_t k = first; k < frames.size(); ++k) {
        latencies.push_back(frames[k].arrivalNs - frames[k].ptsNs);
    }
    if (latencies.empty()) {
        return;
    }
    Figures figures{percentileMs(latencies, 0.5), percentileMs(latencies, 0.99),
                    static_cast<double>(cpuUsed) / 1e6 / static_cast<double>(latencies.size())};
    state.counters["p50_ms"] = figures.p50Ms;
    state.counters["p99_ms"] = figures.p99Ms;
    state.counters["cpu_ms_per_frame"] = figures.cpuMsPerFrame;
    state.counters["frames"] = static_cast<double>(latencies.size());
    const std::string key = std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
                            std::to_string(mode.fps);
    if (kind == Producer::bare) {
        floors()[key] = figures;
    } else if (auto floor = floors().find(key); floor != floors().end()) {
        state.counters["p99_over_floor_ms"] = figures.p99Ms - floor->second.p99Ms;
        state.counters["cpu_vs_floor"] = floor->second.cpuMsPerFrame > 0
                                             ? figures.cpuMsPerFrame / floor->second.cpuMsPerFrame
                                             : 0;
    }
}

// A fixed number of frames, so that each producer starts once, also in a short pass.
void copies(benchmark::State& state) {
    constexpr int32_t width = 1920;
    constexpr int32_t height = 1080;
    constexpr uint64_t frameBytes = nv12FrameBytes(width, height);
    const std::string name = "holvane-copies-bench";
    cmio::PipeWireSession session(name, {}, 1s);
    session.publish({"Holvane Camera", width, height, {30, 1}});
    auto consumer = FrameConsumer::connect(name);
    if (!consumer || !consumer->waitForState(PW_STREAM_STATE_STREAMING, 10s)) {
        state.SkipWithError("the consumer did not link to the session's node");
        return;
    }
    bench::FakeCameraFrames camera;
    // Frames the capture copied out of the camera's buffer into an image of its own.
    uint64_t cameraCopied = 0;

    const uint64_t copiedBefore = session.copiedBytes();
    const size_t receivedBefore = consumer->frames().size();
    uint64_t pts = 1'000'000'000;
    for (auto _ : state) {
        const size_t received = consumer->frames().size();
        const auto sample = camera.next();
        if (!sample || !sample->imageBuffer()) {
            state.SkipWithError("the camera delivered no frame");
            return;
        }
        cameraCopied += sample->imageBuffer()->ownsStorage() ? frameBytes : 0;
        session.send(sample, false, pts);
        pts += 33'333'333;
        // One frame at a time: the next one would find the last still waiting and be dropped.
        consumer->waitForFrames(received + 1, 200ms);
    }
    // Every copy must reach the consumer; wait for the last ones on their way.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    uint64_t copied = 0;
    size_t received = 0;
    do {
        copied = session.copiedBytes() - copiedBefore;
        received = consumer->frames().size() - receivedBefore;
    } while (copied != received * frameBytes && std::chrono::steady_clock::now() < deadline);
    consumer.reset();
    session.close();
    if (received == 0) {
        state.SkipWithError("no frame reached the consumer");
        return;
    }
    const double perFrame =
        static_cast<double>(copied + cameraCopied) / static_cast<double>(received);
    state.counters["pixel_bytes_copied_per_frame"] = perFrame;
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
    if (copied + cameraCopied > received * frameBytes) {
        state.SkipWithError("more than one frame copied per frame received");
    } else if (copied != received * frameBytes) {
        state.SkipWithError("the session did not copy exactly one frame per frame received");
    }
}
BENCHMARK(copies)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void registerPair(const Mode& mode, int64_t frames) {
    const std::string name = std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
                             std::to_string(mode.fps);
    for (auto kind : {Producer::bare, Producer::camera}) {
        benchmark::RegisterBenchmark(
            ((kind == Producer::bare ? "live/bare/" : "live/camera/") + name).c_str(),
            [kind, mode](benchmark::State& state) { live(state, kind, mode); })
            ->Iterations(frames)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// A camera of its own for one figure, published and idle at the standard mode, with its
// announcements recorded from before it started.
struct FigureCamera {
    std::unique_ptr<BusAnnouncements> announcements = std::make_unique<BusAnnouncements>();
    std::unique_ptr<ExtensionProcess> camera;

    static std::unique_ptr<FigureCamera> start(const std::string& name) {
        auto made = std::make_unique<FigureCamera>();
        const auto folder = scratch() / name;
        std::filesystem::remove_all(folder);
        made->camera = ExtensionProcess::start(folder);
        if (!made->camera || !made->camera->waitUntilPublished(30s)) {
            return nullptr;
        }
        return made;
    }
};

constexpr const char* standardMode = "1:0:1920:1080:30000";

// A measured time against its target: printed in milliseconds, worst and median of the
// iterations' measurements.
void reportAgainst(benchmark::State& state, std::vector<int64_t> measuredNs,
                   std::chrono::milliseconds target, const char* figure) {
    if (measuredNs.empty()) {
        return;
    }
    std::sort(measuredNs.begin(), measuredNs.end());
    const double worstMs = static_cast<double>(measuredNs.back()) / 1e6;
    const double medianMs = static_cast<double>(measuredNs[measuredNs.size() / 2]) / 1e6;
    const auto targetMs = static_cast<double>(target.count());
    state.counters[std::string(figure) + "_ms"] = worstMs;
    state.counters[std::string(figure) + "_median_ms"] = medianMs;
    state.counters["target_ms"] = targetMs;
    state.counters["target_met"] = worstMs <= targetMs ? 1 : 0;
    state.SetLabel(worstMs <= targetMs ? "target met" : "target missed");
}

// Status reads from a connection of their own every 5 ms while 10,000 mode writes arrive in
// batches of 100 every 10 ms, as the flood test sends them; the figure is the slowest read.
void floodStatusRead(benchmark::State& state) {
    auto live = FigureCamera::start("flood");
    if (!live) {
        notMeasured(state, "the camera did not publish");
        return;
    }
    const std::vector<std::string> modes{"1:0:1280:720:60000", "1:0:640:480:30000"};
    std::vector<int64_t> slowest;
    for (auto _ : state) {
        CameraBusClient bus;
        const auto flood = ModeFlood::run(bus, modes, 10'000, 100);
        // How long the camera took to answer the whole flood, from its first write.
        state.counters["all_answered_ms"] = static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(flood.answering).count());
        slowest.push_back(flood.slowestRead.count());
        state.counters["writes_answered"] = flood.answered;
        state.counters["writes_sent"] = flood.sent;
    }
    reportAgainst(state, slowest, 100ms, "slowest_status_read");
}

// A GStreamer consumer killed with SIGKILL while it is the only one; the figure is the time until
// the idle status arrives.
void idleAfterLastConsumer(benchmark::State& state) {
    auto live = FigureCamera::start("idle");
    if (!live) {
        notMeasured(state, "the camera did not publish");
        return;
    }
    const std::string idle = std::string("idle|") + standardMode;
    std::vector<int64_t> measured;
    for (auto _ : state) {
        const size_t before = live->announcements->all().size();
        ChildProcess::Options options;
        options.errorFile = scratch() / "idle-gstreamer.log";
        auto consumer = ChildProcess::start(
            {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=holvane-camera", "!",
             "video/x-raw", "!", "fakesink"},
            options);
        const std::string streaming = std::string("streaming|") + standardMode;
        if (!consumer || !live->announcements->waitFor(
                             [&](const auto& all) {
                                 return all.size() > before && all.back().value == streaming;
                             },
                             30s)) {
            notMeasured(state, "the consumer did not start the camera");
            return;
        }
        const size_t streamingAt = live->announcements->all().size();
        const int64_t killedNs = monotonicNs();
        consumer->signal(SIGKILL);
        if (!live->announcements->waitFor(
                [&](const auto& all) {
                    return all.size() > streamingAt && all.back().value == idle;
                },
                30s)) {
            notMeasured(state, "the camera did not go idle");
            return;
        }
        measured.push_back(live->announcements->all().back().arrivalNs - killedNs);
        consumer->wait(10s);
    }
    reportAgainst(state, measured, 1s, "idle_after_kill");
}

// A new mode written while idle, back and forth between two; the figure is the time from the
// write to the new device's idle status.
void modeChange(benchmark::State& state) {
    auto live = FigureCamera::start("mode");
    if (!live) {
        notMeasured(state, "the camera did not publish");
        return;
    }
    CameraBusClient bus;
    const std::vector<std::string> modes{"1:0:1280:720:60000", standardMode};
    std::vector<int64_t> measured;
    size_t next = 0;
    for (auto _ : state) {
        const std::string mode = modes[next++ % modes.size()];
        const size_t before = live->announcements->all().size();
        const int64_t writtenNs = monotonicNs();
        if (!bus.writeMode(sdbus::Variant(mode))) {
            notMeasured(state, "the write was refused");
            return;
        }
        const std::string idle = "idle|" + mode;
        if (!live->announcements->waitFor(
                [&](const auto& all) {
                    return std::any_of(all.begin() + before, all.end(),
                                       [&](const auto& entry) { return entry.value == idle; });
                },
                30s)) {
            notMeasured(state, "the new device was not announced");
            return;
        }
        const auto all = live->announcements->all();
        const auto added = std::find_if(all.begin() + before, all.end(),
                                        [&](const auto& entry) { return entry.value == idle; });
        measured.push_back(added->arrivalNs - writtenNs);
    }
    reportAgainst(state, measured, 1s, "mode_change");
}

// PipeWire and WirePlumber restarted under the camera; the figure is the time from their
// return to the camera's node back among PipeWire's. Last, as it restarts the session the other
// benchmarks use.
void pipeWireRestart(benchmark::State& state, const PrivateSession& session) {
    auto live = FigureCamera::start("restart");
    if (!live) {
        notMeasured(state, "the camera did not publish");
        return;
    }
    std::vector<int64_t> measured;
    for (auto _ : state) {
        if (!session.restartPipeWire()) {
            notMeasured(state, "PipeWire did not start again");
            return;
        }
        const int64_t returnedNs = monotonicNs();
        if (!PipeWireNode::waitFor(
                "holvane-camera", [](const auto& nodes) { return nodes.size() == 1; }, 60s)) {
            notMeasured(state, "the node did not come back");
            return;
        }
        measured.push_back(monotonicNs() - returnedNs);
    }
    reportAgainst(state, measured, 2s, "node_back");
}

void registerFigures(const PrivateSession& session) {
    benchmark::RegisterBenchmark("figure/flood_status_read", floodStatusRead)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("figure/idle_after_last_consumer", idleAfterLastConsumer)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("figure/mode_change", modeChange)
        ->Iterations(6)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        "figure/pipewire_restart",
        [&session](benchmark::State& state) { pipeWireRestart(state, session); })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "hvb-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::printf("runtime_bench: no scratch folder; nothing measured\n");
        return 0;
    }
    scratch() = pattern;
    {
        auto session = PrivateSession::start(scratch() / "session");
        if (!session) {
            std::printf("runtime_bench: PipeWire could not start here; nothing measured\n");
        } else {
            registerPair({1920, 1080, 30}, 150);
            registerPair({1920, 1080, 60}, 300);
            registerPair({4096, 2160, 30}, 150);
            registerFigures(*session);
            benchmark::RunSpecifiedBenchmarks();
        }
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
    return 0;
}
