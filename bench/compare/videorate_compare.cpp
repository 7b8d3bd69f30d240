// The pacing beside GStreamer's videorate on the same camera arrivals, 1920 × 1080 NV12 at 30 fps
// out. Each scenario first runs the whole extension on virtual time (simulated BRIO, capture run,
// stream, one client), noting when every camera frame reached the capture run; those arrival
// times, rebased to 0, then become the timestamps of the buffers fed to appsrc ! videorate !
// appsink, run as fast as it goes. Neither side paints pixels: GStreamer's buffers share one
// unpainted block, and only the pacing timer's handler is timed on ours.
//
//     videorate_compare [--seconds N]   (default 20 seconds of camera time per scenario)
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/TimerWatch.h"
#include "bench/support/VirtualCamera.h"
#include "bench/support/WatchedDispatcher.h"
#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraOutput.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/sim/VirtualScheduler.h"

using namespace holvane;

using namespace std::chrono_literals;

namespace {

using Nanoseconds = std::chrono::nanoseconds;

constexpr int32_t width = 1920;
constexpr int32_t height = 1080;
constexpr int64_t milliFPS = 30000;
constexpr uint64_t slotNs = 33'333'333;  // one output slot, as both sides round it

// Counts only the calling thread, so two readings can be subtracted only if both were taken on the
// same thread, as PacingWatch::fire does.
Nanoseconds threadCPUTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
}

// Covers every thread of the process. GStreamer runs the pipeline on streaming threads of its own,
// whose work the calling thread's clock would miss.
Nanoseconds processCPUTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
}

struct Scenario {
    const char* name;
    // The camera's frame duration and jitter, and a stall of stallFor from stallAt.
    Nanoseconds frameDuration;
    Nanoseconds jitter;
    // Counted from the moment runOurs starts advancing the virtual clock, not from the first
    // arrival; runOurs converts it. It must not exceed the scenario's length.
    std::optional<Nanoseconds> stallAt;
    Nanoseconds stallFor{0};
};

// One output frame as a side produced it.
struct Output {
    uint64_t time = 0;  // presentation time, ns since the first arrival
    // Set on our side only. runVideorate leaves it false, and its repeats come from the duplicates
    // count instead.
    bool repeat = false;
    bool discontinuity = false;
};

struct Result {
    std::vector<Output> outputs;
    // Not the same scope on both sides: for ours the sum of the timer handler's runs, for
    // videorate the CPU time of the whole process while the pipeline ran.
    Nanoseconds pacingCPU{0};
    uint64_t duplicates = 0;  // videorate's own count
    uint64_t drops = 0;
};

// When the camera stopped, ns since the first arrival.
using StallStart = std::optional<uint64_t>;

// The pacing timer's firings, the CPU time of each handler added up.
class PacingWatch final : public bench::TimerWatch {
  public:
    // The total is shared and not owned, so every watch the factory in runOurs makes adds to the
    // same sum, which can still be read after the watch is gone.
    explicit PacingWatch(std::shared_ptr<Nanoseconds> cpu) : cpu_(std::move(cpu)) {}

    void fire(const std::function<void()>& handler) override {
        const auto start = threadCPUTime();
        handler();
        *cpu_ += threadCPUTime() - start;
    }

  private:
    const std::shared_ptr<Nanoseconds> cpu_;
};

// Notes when each camera frame reaches the capture queue, beside the run.
class ArrivalLog final : public av::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    void didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                               const std::shared_ptr<cm::SampleBuffer>&,
                               const std::shared_ptr<av::CaptureConnection>&) override {
        // Takes the clock at delivery, not the sample's own timestamp, so any delay on the way to
        // the queue is part of the arrival time.
        times.push_back(static_cast<uint64_t>(dispatch::now().count()));
    }
    // A dropped frame leaves no entry, so it is never fed to videorate either.
    void didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                             const std::shared_ptr<cm::SampleBuffer>&,
                             const std::shared_ptr<av::CaptureConnection>&) override {}
    std::vector<uint64_t> times;
};

// Ours: the extension on virtual time. Fills arrivals with the camera's arrival times.
std::optional<Result> runOurs(const Scenario& scenario, Nanoseconds length,
                              std::vector<uint64_t>& arrivals, StallStart& stallFrom) {
    Result result;
    auto cpu = std::make_shared<Nanoseconds>(0);
    auto camera =
        bench::VirtualCamera::make(CameraOutput{0, VideoMode{{width, height}, {milliFPS}}},
                                   [cpu] { return std::make_shared<PacingWatch>(cpu); });
    if (!camera) {
        return std::nullopt;
    }
    const auto& scheduler = camera->scheduler;
    const auto& capture = camera->capture;

    auto brio = capture->addBrio(0x14200000);
    brio->setFrameDuration(scenario.frameDuration);
    brio->setFrameJitter(scenario.jitter, 2026);
    // The host time is kept beside each output because the zero point, the first arrival, is
    // applied only once the run is over.
    std::vector<std::pair<uint64_t, Output>> sent;
    // Holds the previous sample itself rather than an address, so the identity test in the handler
    // compares against an image that is still held.
    std::shared_ptr<cm::SampleBuffer> last;
    camera->cameraHost->setSampleHandler([&](const auto&,
                                             const std::shared_ptr<cm::SampleBuffer>& copy,
                                             uint32_t discontinuity, uint64_t hostTime) {
        // An output is a repeat when it carries the same image buffer as the output just before
        // it. The first output has nothing before it and counts as new.
        const bool repeat = last && last->imageBuffer() == copy->imageBuffer();
        sent.emplace_back(hostTime, Output{0, repeat, discontinuity != 0});
        last = copy;
    });
    if (!camera->start()) {
        return std::nullopt;
    }
    auto sessions = capture->sessions();
    auto watcher = std::make_shared<ArrivalLog>();
    auto output = capture->makeVideoDataOutput();
    output->setSampleBufferDelegate(watcher, camera->feed()->queue());
    // A second output on the run's own session, so the log sees the same camera without taking
    // frames from the run. The session is looked up after start(), and front() needs the list not
    // to be empty.
    sessions.front()->addOutput(output);

    // Read before the clock is advanced, since stallAt counts from here.
    const auto start = static_cast<uint64_t>(scheduler->now().count());
    if (scenario.stallAt) {
        scheduler->advance(*scenario.stallAt);
        brio->stall(scenario.stallFor);
        // The two advances add up to length, so a stalled scenario covers as much camera time as
        // the others: with 20 s and a stall at 10 s, 10 s before and 10 s from the stall on.
        scheduler->advance(length - *scenario.stallAt);
    } else {
        scheduler->advance(length);
    }
    last.reset();
    camera->stop();

    arrivals = watcher->times;
    if (arrivals.empty() || sent.empty()) {
        // Without an arrival there is no zero point for front() to give, and without an output
        // there is nothing to summarize.
        return std::nullopt;
    }
    for (auto& [hostTime, out] : sent) {
        // Both times are nanoseconds of the virtual clock. The subtraction is unsigned, so it
        // relies on no output preceding the first arrival.
        out.time = hostTime - arrivals.front();
        result.outputs.push_back(out);
    }
    result.pacingCPU = *cpu;
    if (scenario.stallAt) {
        // Moves the stall onto the time base of the outputs. With stallAt at 10 s and the first
        // arrival 33,333,333 ns after start, the stall begins at 9,966,666,667 ns.
        stallFrom = start + static_cast<uint64_t>(scenario.stallAt->count()) - arrivals.front();
    }
    return result;
}

// Theirs: the same arrivals as buffer timestamps through videorate, as fast as it goes.
std::optional<Result> runVideorate(const std::vector<uint64_t>& arrivals) {
    GError* error = nullptr;
    // format=time makes the buffer timestamps nanoseconds, max-bytes=0 lifts the limit on queued
    // bytes, framerate=0/1 declares a variable input rate, and sync=false keeps the sink from
    // waiting for each frame's time on the clock.
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=source format=time is-live=false max-bytes=0 "
        "caps=video/x-raw,format=NV12,width=1920,height=1080,framerate=0/1 "
        "! videorate name=rate ! video/x-raw,framerate=30/1 "
        "! appsink name=sink sync=false",
        &error);
    if (!pipeline) {
        std::fprintf(stderr, "videorate pipeline: %s\n", error ? error->message : "unknown");
        g_clear_error(&error);
        return std::nullopt;
    }
    // gst_bin_get_by_name returns a new reference, so each of these three needs its own unref at
    // the end.
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    GstElement* rate = gst_bin_get_by_name(GST_BIN(pipeline), "rate");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    Result result;
    // Taken before the state change, so starting the pipeline counts towards its CPU time, as do
    // pushing the buffers and pulling the samples.
    const auto cpuStart = processCPUTime();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // NV12 takes 3/2 bytes a pixel: 1920 × 1080 × 3 / 2 = 3,110,400 bytes.
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, width * height * 3 / 2, nullptr);
    for (const auto arrival : arrivals) {
        GstBuffer* buffer = gst_buffer_copy(frame);  // shares the one block of memory
        GST_BUFFER_PTS(buffer) = arrival - arrivals.front();
        // The push takes ownership of the buffer, so it must not be released here.
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    // The end of stream is what ends the loop below: the pull blocks until a sample comes and
    // returns null only at the end of the stream or when the sink is stopped.
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        const GstBuffer* buffer = gst_sample_get_buffer(sample);
        result.outputs.push_back(Output{GST_BUFFER_PTS(buffer), false,
                                        GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)});
        gst_sample_unref(sample);
    }
    result.pacingCPU = processCPUTime() - cpuStart;
    // g_object_get writes through untyped pointers, so these must have exactly the properties'
    // 64-bit type.
    guint64 duplicates = 0;
    guint64 drops = 0;
    g_object_get(rate, "duplicate", &duplicates, "drop", &drops, nullptr);
    result.duplicates = duplicates;
    result.drops = drops;
    // GStreamer requires an element to be in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_buffer_unref(frame);
    gst_object_unref(sink);
    gst_object_unref(rate);
    gst_object_unref(source);
    gst_object_unref(pipeline);
    return result;
}

struct Summary {
    double fps = 0;
    uint64_t frames = 0;
    uint64_t minSpacing = 0;
    uint64_t maxSpacing = 0;
    uint64_t offGrid = 0;  // largest distance of a timestamp from the grid of the first, ns
    uint64_t repeats = 0;
    uint64_t discontinuities = 0;
    // Around the stall: the longest gap between outputs, and the frames sent within it.
    uint64_t longestGap = 0;
    double cpuPerFrame = 0;  // microseconds
};

// Applies the same arithmetic to both sides in one pass. It expects the outputs in rising order of
// time, because the spacings and offsets are unsigned.
Summary summarize(const Result& result, Nanoseconds length) {
    Summary summary;
    const auto& outputs = result.outputs;
    summary.frames = outputs.size();
    summary.fps =
        static_cast<double>(outputs.size()) / std::chrono::duration<double>(length).count();
    summary.minSpacing = UINT64_MAX;
    uint64_t origin = 0;
    for (std::size_t n = 0; n < outputs.size(); ++n) {
        summary.repeats += outputs[n].repeat ? 1 : 0;
        summary.discontinuities += outputs[n].discontinuity ? 1 : 0;
        // Distance from the grid of the outputs before; a discontinuity may start a new one.
        if (n == 0 || outputs[n].discontinuity) {
            origin = outputs[n].time;
        }
        const uint64_t offset = outputs[n].time - origin;
        // Rounds to the nearest slot, then rounds that slot's time to the nearest nanosecond. An
        // offset of 66,666,667 ns gives slot 2, whose grid time is also 66,666,667, so it is 0
        // off; 66,666,666 would be 1 ns off.
        const uint64_t slot = (offset * 30 + 500'000'000) / 1'000'000'000;
        const uint64_t grid = origin + (slot * 1'000'000'000 + 15) / 30;
        summary.offGrid =
            std::max(summary.offGrid,
                     outputs[n].time > grid ? outputs[n].time - grid : grid - outputs[n].time);
        if (n > 0) {
            const uint64_t spacing = outputs[n].time - outputs[n - 1].time;
            summary.minSpacing = std::min(summary.minSpacing, spacing);
            summary.maxSpacing = std::max(summary.maxSpacing, spacing);
        }
    }
    // Fewer than two outputs have no spacing, which is reported as 0 rather than as the starting
    // value.
    if (summary.minSpacing == UINT64_MAX) {
        summary.minSpacing = 0;
    }
    summary.longestGap = summary.maxSpacing;
    summary.cpuPerFrame = outputs.empty() ? 0
                                          : static_cast<double>(result.pacingCPU.count()) / 1000 /
                                                static_cast<double>(outputs.size());
    return summary;
}

// Frames sent while the camera sent none.
uint64_t sentDuringStall(const Result& result, uint64_t from, Nanoseconds stall) {
    // The window includes its start and excludes its end. from must be on the same base as the
    // outputs, ns since the first arrival. A stall of 500 ms spans 15 slots at 30 fps.
    const uint64_t to = from + static_cast<uint64_t>(stall.count());
    return static_cast<uint64_t>(
        std::count_if(result.outputs.begin(), result.outputs.end(),
                      [&](const Output& out) { return out.time >= from && out.time < to; }));
}

double ratio(double ours, double theirs) {
    // A 0 here can also mean that theirs was 0 and no ratio exists, as in a row where videorate
    // dropped nothing.
    return theirs == 0 ? 0 : ours / theirs;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the loop over the arguments because gst_init removes GStreamer's own options
    // from argv.
    gst_init(&argc, &argv);
    Nanoseconds length = 20s;
    for (int n = 1; n + 1 < argc; ++n) {
        if (std::string(argv[n]) == "--seconds") {
            const double seconds = std::strtod(argv[n + 1], nullptr);
            // A value outside the range, or text strtod reads as 0, leaves the 20 s default. At
            // the minimum of 2 s the stall starts at 1 s and ends at 1.5 s, which still leaves 0.5
            // s of recovery to observe.
            if (seconds >= 2 && seconds <= 3600) {
                length =
                    std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
            }
        }
    }
    // 37,037,037 ns a frame is 27 fps, so filling 30 slots a second takes about 3 repeats each
    // second.
    const std::vector<Scenario> scenarios{
        {"camera 10% slow, ±2 ms", Nanoseconds(37'037'037), 2ms, std::nullopt},
        {"camera at 30 fps, ±2 ms", Nanoseconds(slotNs), 2ms, std::nullopt},
        {"camera stalls 500 ms", Nanoseconds(slotNs), 2ms, length / 2, 500ms},
    };

    std::printf(
        "Pacing beside videorate of %s, %d × %d NV12 at 30 fps out, %.0f s of "
        "camera time per scenario\n\n",
        gst_version_string(), width, height, std::chrono::duration<double>(length).count());
    std::printf("%-24s %-28s %12s %12s %7s\n", "scenario", "figure", "ours", "videorate", "ratio");
    bool ok = true;
    for (const auto& scenario : scenarios) {
        std::vector<uint64_t> arrivals;
        StallStart stallFrom;
        auto ours = runOurs(scenario, length, arrivals, stallFrom);
        // videorate is fed the arrivals our run recorded, so ours must run first, and theirs is
        // skipped if it failed.
        auto theirs = ours ? runVideorate(arrivals) : std::nullopt;
        if (!ours || !theirs) {
            std::printf("%-24s could not be run\n", scenario.name);
            ok = false;
            continue;
        }
        const auto a = summarize(*ours, length);
        const auto b = summarize(*theirs, length);
        // format must take exactly one double, as both figures are passed as doubles; counts are
        // therefore printed with "%.0f".
        auto row = [&](const char* figure, double x, double y, const char* format) {
            char left[32];
            char right[32];
            std::snprintf(left, sizeof left, format, x);
            std::snprintf(right, sizeof right, format, y);
            std::printf("%-24s %-28s %12s %12s %7.2f\n", scenario.name, figure, left, right,
                        ratio(x, y));
        };
        row("output frames per second", a.fps, b.fps, "%.2f");
        row("spacing min (ms)", a.minSpacing / 1e6, b.minSpacing / 1e6, "%.3f");
        row("spacing max (ms)", a.maxSpacing / 1e6, b.maxSpacing / 1e6, "%.3f");
        row("largest off-grid (ns)", static_cast<double>(a.offGrid), static_cast<double>(b.offGrid),
            "%.0f");
        row("repeats", static_cast<double>(a.repeats), static_cast<double>(theirs->duplicates),
            "%.0f");
        // Camera frames that arrived by the last output and were never sent.
        const auto lastOutput = ours->outputs.back().time;
        // Frames that came after the last output are left out, since they may only have been
        // waiting for their slot when the run ended.
        const auto arrived =
            static_cast<uint64_t>(std::count_if(arrivals.begin(), arrivals.end(), [&](uint64_t t) {
                return t - arrivals.front() <= lastOutput;
            }));
        // Outputs less repeats is the number of different camera frames sent. With 600 arrived and
        // 590 outputs, 10 of them repeats, 580 were sent and 20 dropped.
        row("dropped camera frames", static_cast<double>(arrived - (a.frames - a.repeats)),
            static_cast<double>(theirs->drops), "%.0f");
        row("discontinuities", static_cast<double>(a.discontinuities),
            static_cast<double>(b.discontinuities), "%.0f");
        if (stallFrom) {
            row("frames sent during stall", sentDuringStall(*ours, *stallFrom, scenario.stallFor),
                sentDuringStall(*theirs, *stallFrom, scenario.stallFor), "%.0f");
            row("longest output gap (ms)", a.longestGap / 1e6, b.longestGap / 1e6, "%.1f");
        }
        row("CPU per output frame (us)", a.cpuPerFrame, b.cpuPerFrame, "%.2f");
    }
    std::printf(
        "\nOff-grid: distance of a timestamp from the 30 fps grid of the outputs before it, a "
        "discontinuity starting a new grid. Repeats: ours counts sends of the camera frame "
        "already sent, videorate its duplicate property; dropped: camera frames never sent. CPU: "
        "ours is the pacing timer's handler "
        "(cadence, retimed copy, send), theirs the whole appsrc ! videorate ! appsink "
        "pipeline.\n");
    // One scenario that could not be run fails the whole program, though the others are still run
    // and printed.
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
