// compare_consumer: the one PipeWire client that reads every producer of
// bench/compare-gstreamer.sh, so that all of them are measured alike. It waits for the node a
// name gives, links to it taking NV12, I420 or YUY2 (what the camera and a GStreamer pipeline
// send), lets it settle, then for a fixed window counts the frames it receives and the CPU time
// the producing process spent meanwhile, and prints one line of figures:
//
//     frames=600 short=0 lost=0 cpu_ms=121.0 cpu_ms_per_frame=0.2017 hwm_kb=51234 format=NV12
//     size=1920x1080 pts_steps=599 pts_off=0 pts_off_grid=0 pts_skipped=0 pts_drift_ns=0
//
// (on one line). A frame counts only if it holds a whole picture of its format, and short= says
// how many buffers held less: GStreamer's pipewiresink sends PipeWire's default of 8 kB a buffer
// unless its consumer asks for a size, so this client asks. The pts figures come only with
// --pts: a pipewiresink sends no header meta. Exit status 0 with frames received, 1 when the
// window held no whole frame, 2 usage, 3 when the node never appeared or the producer went away.
//
//     compare_consumer --target NAME --pid PID --milli-fps R [--seconds S] [--settle S] [--pts]

#include <spa/param/video/raw.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/support/FrameConsumer.h"
#include "tests/runtime/support/MonotonicClock.h"
#include "tests/runtime/support/PipeWireNode.h"
#include "tests/runtime/support/VideoParams.h"

namespace {

// utime + stime of every thread of the process so far, in clock ticks; none once it is gone.
std::optional<uint64_t> cpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    // The command name may hold spaces and parentheses; the fields after it cannot.
    const auto end = line.rfind(')');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(end + 1));
    std::vector<std::string> after{std::istream_iterator<std::string>(fields),
                                   std::istream_iterator<std::string>()};
    // Field 3 (the state) comes first, so utime (14) and stime (15) are the 12th and 13th.
    if (after.size() < 13) {
        return std::nullopt;
    }
    return std::stoull(after[11]) + std::stoull(after[12]);
}

// The process's peak resident set, in kB; none once it is gone.
std::optional<uint64_t> peakRssKb(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return std::nullopt;
}

const char* formatName(spa_video_format format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_NV12:
            return "NV12";
        case SPA_VIDEO_FORMAT_I420:
            return "I420";
        case SPA_VIDEO_FORMAT_YUY2:
            return "YUY2";
        default:
            return "other";
    }
}

struct PtsFigures {
    size_t steps = 0;
    // Steps that are not one period to within the nanosecond the stamps are rounded to.
    size_t off = 0;
    // Of those, the steps that are not a whole number of periods either: a lost slot leaves the
    // grid as it was, a step off it does not.
    size_t offGrid = 0;
    // The slots the steps on the grid skipped: the frames the producer stamped for them never
    // arrived.
    uint64_t skipped = 0;
    // How far the last stamp is from the grid the first one set.
    int64_t driftNs = 0;
};

PtsFigures ptsFigures(const std::vector<ReceivedFrame>& frames, uint32_t milliFps) {
    PtsFigures figures;
    if (frames.size() < 2) {
        return figures;
    }
    const double period = 1e12 / milliFps;
    for (size_t index = 1; index < frames.size(); ++index) {
        const auto step = static_cast<double>(frames[index].ptsNs - frames[index - 1].ptsNs);
        ++figures.steps;
        if (std::abs(step - period) >= 1.0) {
            ++figures.off;
            const double slots = std::round(step / period);
            if (slots < 1 || std::abs(step - slots * period) >= 1.0) {
                ++figures.offGrid;
            } else {
                figures.skipped += static_cast<uint64_t>(slots) - 1;
            }
        }
    }
    // Exact in integers: the grid point nearest the last stamp is slots × 10^12 / milliFps
    // nanoseconds after the first.
    const int64_t span = frames.back().ptsNs - frames.front().ptsNs;
    const auto slots = std::llround(static_cast<double>(span) * milliFps / 1e12);
    const auto expected = static_cast<int64_t>(
        (static_cast<__int128>(slots) * 1'000'000'000'000 + milliFps / 2) / milliFps);
    figures.driftNs = span - expected;
    return figures;
}

// The grid slots between the first and the last arrival that brought no frame. Arrival times
// jitter by far less than half a slot, so rounding the span finds the slots.
uint64_t lostSlots(const std::vector<ReceivedFrame>& frames, uint32_t milliFps) {
    if (frames.size() < 2) {
        return 0;
    }
    const double span = static_cast<double>(frames.back().arrivalNs - frames.front().arrivalNs);
    const auto slots = static_cast<int64_t>(std::llround(span * milliFps / 1e12)) + 1;
    return static_cast<uint64_t>(std::max<int64_t>(0, slots - static_cast<int64_t>(frames.size())));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reads a PipeWire camera node for a while and prints what it cost its producer.",
                 "compare_consumer"};
    std::string target;
    pid_t pid = 0;
    uint32_t milliFps = 0;
    double seconds = 20;
    double settle = 1;
    bool pts = false;
    app.add_option("--target", target, "the node's name")->required();
    app.add_option("--pid", pid, "the producing process")->required()->check(CLI::PositiveNumber);
    app.add_option("--milli-fps", milliFps, "the mode's rate")
        ->required()
        ->check(CLI::Range(1000u, 240000u));
    app.add_option("--seconds", seconds, "the measured window")->check(CLI::Range(0.5, 3600.0));
    app.add_option("--settle", settle, "linked but not measured, first")
        ->check(CLI::Range(0.0, 60.0));
    app.add_flag("--pts", pts, "check that every pts step is one period");
    CLI11_PARSE(app, argc, argv);

    // A producer that starts slowly on a loaded machine still shows its node well within this.
    const auto appeared = PipeWireNode::waitFor(
        target, [](const std::vector<PipeWireNode>& nodes) { return !nodes.empty(); },
        std::chrono::seconds(30));
    if (!appeared) {
        std::fprintf(stderr, "compare_consumer: no node %s appeared\n", target.c_str());
        return 3;
    }
    VideoParams wanted;
    wanted.formats = {SPA_VIDEO_FORMAT_NV12, SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_YUY2};
    wanted.wholeFrameBuffers = true;
    auto consumer = FrameConsumer::connect(target, wanted);
    if (!consumer) {
        std::fprintf(stderr, "compare_consumer: PipeWire cannot be reached\n");
        return 3;
    }
    // Start-up (opening the camera, a pipeline's negotiation) is no cost of a delivered frame.
    if (!consumer->waitForFrames(1, std::chrono::seconds(30))) {
        std::fprintf(stderr, "compare_consumer: no frame from %s in 30 s (%s)\n", target.c_str(),
                     consumer->error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));

    const auto cpuBefore = cpuTicks(pid);
    const int64_t windowStart = monotonicNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto cpuAfter = cpuTicks(pid);
    const int64_t windowEnd = monotonicNs();
    const auto peak = peakRssKb(pid);
    consumer->disconnect();
    if (!cpuBefore || !cpuAfter || !peak) {
        std::fprintf(stderr, "compare_consumer: the producer (pid %d) went away\n", pid);
        return 3;
    }

    auto frames = consumer->frames();
    std::erase_if(frames, [&](const ReceivedFrame& frame) {
        return frame.arrivalNs < windowStart || frame.arrivalNs > windowEnd;
    });
    const auto format = consumer->format().value_or(FrameConsumer::Format{});
    const double cpuMs = static_cast<double>(*cpuAfter - *cpuBefore) * 1000.0 /
                         static_cast<double>(sysconf(_SC_CLK_TCK));
    // A buffer short of a whole picture is no frame delivered, only its cost.
    const uint64_t whole = packedFrameBytes(format.format, format.width, format.height);
    const auto shortFrames =
        std::erase_if(frames, [&](const ReceivedFrame& frame) { return frame.bytes < whole; });
    std::printf(
        "frames=%zu short=%zu lost=%llu cpu_ms=%.1f cpu_ms_per_frame=%.4f hwm_kb=%llu "
        "format=%s size=%ux%u",
        frames.size(), shortFrames, static_cast<unsigned long long>(lostSlots(frames, milliFps)),
        cpuMs, frames.empty() ? 0.0 : cpuMs / static_cast<double>(frames.size()),
        static_cast<unsigned long long>(*peak), formatName(format.format), format.width,
        format.height);
    if (pts) {
        const auto figures = ptsFigures(frames, milliFps);
        std::printf(
            " pts_steps=%zu pts_off=%zu pts_off_grid=%zu pts_skipped=%llu pts_drift_ns=%lld",
            figures.steps, figures.off, figures.offGrid,
            static_cast<unsigned long long>(figures.skipped),
            static_cast<long long>(figures.driftNs));
    }
    std::printf("\n");
    if (frames.empty()) {
        std::fprintf(stderr, "compare_consumer: no whole frame from %s in the window (%zu short)\n",
                     target.c_str(), shortFrames);
        return 1;
    }
    return 0;
}
