// holvane-bare-producer: the least a camera node can do, the floor the camera's own figures are
// measured against. It publishes one PipeWire video source with the camera's node properties and
// its one NV12 format, and while a consumer is linked copies one prepared frame into a buffer on
// every slot of its own absolute timer (start + n × duration, exactly), stamped with the slot's
// CLOCK_MONOTONIC time. It runs until SIGINT or SIGTERM.
//
//     holvane-bare-producer [--width W] [--height H] [--milli-fps R] [--node-name NAME]
//                           [--own-buffers]
//
// With --own-buffers the producer adds the buffers' memory itself, and writes the frame into each
// buffer once, when the buffer joins the pool, instead of on every slot: what the send costs
// without its copy. It says on leaving how many bytes it copied for how many frames.

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/video/format-utils.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "tests/runtime/support/MonotonicClock.h"
#include "tests/runtime/support/VideoParams.h"

namespace {

// How many frames after a start carry DISCONT: a consumer's node may start a few cycles after the
// producer's, and the buffers of those cycles never reach it, unseen by the producer; the first
// frame the consumer does get must still say that the stream began.
constexpr int flaggedAfterStart = 8;

struct Producer {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    spa_fraction rate{30, 1};
    std::vector<uint8_t> frame;
    int64_t startNs = 0;
    int64_t slot = 0;
    int64_t slotNs = 0;
    bool streaming = false;
    bool discontinuity = true;
    int startFlagsLeft = flaggedAfterStart;
    // A slot triggered whose process has not run yet.
    bool triggered = false;
    VideoParams offer;
    uint64_t missed = 0;
    bool ownBuffers = false;
    uint64_t sent = 0;
    uint64_t copiedBytes = 0;
};

int64_t slotTime(const Producer& producer, int64_t slot) {
    // Exact grid: rounding a period and adding it up would drift.
    const __int128 offset =
        static_cast<__int128>(slot) * 1'000'000'000 * producer.rate.denom / producer.rate.num;
    return producer.startNs + static_cast<int64_t>(offset);
}

timespec timespecOf(int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void armTimer(Producer& producer) {
    timespec at = timespecOf(slotTime(producer, producer.slot));
    pw_loop_update_timer(pw_main_loop_get_loop(producer.loop), producer.timer, &at, nullptr, true);
}

void onTimer(void* data, uint64_t) {
    auto& producer = *static_cast<Producer*>(data);
    producer.slotNs = slotTime(producer, producer.slot);
    ++producer.slot;
    if (producer.streaming) {
        // A loaded machine may leave the last slot's cycle unfinished, and then the graph drops
        // this trigger or the last one: either slot is lost, and the next frame says so.
        // Marked before the trigger, which may run the process at once.
        const bool lastUnfinished = producer.triggered;
        producer.triggered = true;
        if (pw_stream_trigger_process(producer.stream) < 0 || lastUnfinished) {
            producer.discontinuity = true;
        }
    }
    armTimer(producer);
}

void onProcess(void* data) {
    auto& producer = *static_cast<Producer*>(data);
    producer.triggered = false;
    pw_buffer* buffer = pw_stream_dequeue_buffer(producer.stream);
    if (buffer == nullptr) {
        // A slow consumer: this slot is lost, and the next frame says so.
        ++producer.missed;
        producer.discontinuity = true;
        return;
    }
    spa_data& plane = buffer->buffer->datas[0];
    if (plane.data != nullptr && plane.maxsize >= producer.frame.size()) {
        // A buffer of our own already holds the frame.
        if (!producer.ownBuffers) {
            std::memcpy(plane.data, producer.frame.data(), producer.frame.size());
            producer.copiedBytes += producer.frame.size();
        }
        ++producer.sent;
        plane.chunk->offset = 0;
        plane.chunk->size = static_cast<uint32_t>(producer.frame.size());
        plane.chunk->stride = static_cast<int32_t>(producer.width);
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = producer.slotNs;
        const bool flagged = producer.discontinuity || producer.startFlagsLeft > 0;
        header->flags = flagged ? SPA_META_HEADER_FLAG_DISCONT : 0;
        header->seq = static_cast<uint64_t>(producer.slot);
    }
    producer.discontinuity = false;
    producer.startFlagsLeft = std::max(producer.startFlagsLeft - 1, 0);
    pw_stream_queue_buffer(producer.stream, buffer);
}

// With --own-buffers: the buffer's memory, a memfd the consumers map, holding the frame from now
// on.
void onAddBuffer(void* data, pw_buffer* buffer) {
    auto& producer = *static_cast<Producer*>(data);
    if (!producer.ownBuffers || buffer->buffer->n_datas < 1) {
        return;
    }
    spa_data& plane = buffer->buffer->datas[0];
    if ((plane.type & (1u << SPA_DATA_MemFd)) == 0) {
        return;
    }
    const auto size = producer.frame.size();
    plane.type = SPA_DATA_MemFd;
    plane.flags = SPA_DATA_FLAG_READWRITE;
    plane.fd = memfd_create("holvane-bare-frame", MFD_CLOEXEC);
    if (plane.fd < 0 || ftruncate(static_cast<int>(plane.fd), static_cast<off_t>(size)) < 0) {
        return;
    }
    plane.mapoffset = 0;
    plane.maxsize = static_cast<uint32_t>(size);
    void* memory =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(plane.fd), 0);
    if (memory == MAP_FAILED) {
        plane.data = nullptr;
        return;
    }
    plane.data = memory;
    std::memcpy(plane.data, producer.frame.data(), size);
    producer.copiedBytes += size;
}

void onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto& producer = *static_cast<Producer*>(data);
    if (!producer.ownBuffers || buffer->buffer->n_datas < 1) {
        return;
    }
    spa_data& plane = buffer->buffer->datas[0];
    if (plane.data != nullptr) {
        munmap(plane.data, plane.maxsize);
        plane.data = nullptr;
    }
    if (plane.fd >= 0) {
        close(static_cast<int>(plane.fd));
        plane.fd = -1;
    }
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& producer = *static_cast<Producer*>(data);
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    if (streaming && !producer.streaming) {
        producer.discontinuity = true;
        producer.startFlagsLeft = flaggedAfterStart;
    }
    producer.streaming = streaming;
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto& producer = *static_cast<Producer*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    std::array<uint8_t, 1024> memory{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory.data(), memory.size());
    const spa_pod* params[] = {nv12Buffers(builder, producer.width, producer.height),
                               headerMeta(builder)};
    pw_stream_update_params(producer.stream, params, 2);
}

// Offers the format again, which makes PipeWire negotiate the links anew and give the node a
// fresh set of buffers; reports the slots lost to a missing buffer since the last time.
void onRenegotiate(void* data, int) {
    auto& producer = *static_cast<Producer*>(data);
    std::array<uint8_t, 1024> memory{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory.data(), memory.size());
    const spa_pod* params[] = {producer.offer.enumFormat(builder)};
    std::fprintf(stderr, "holvane-bare-producer: %llu slots found no free buffer; renegotiating\n",
                 static_cast<unsigned long long>(producer.missed));
    producer.missed = 0;
    pw_stream_update_params(producer.stream, params, 1);
}

void onSignal(void* data, int) {
    pw_main_loop_quit(static_cast<Producer*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Publishes a bare NV12 PipeWire camera node, the floor for the benchmarks.",
                 "holvane-bare-producer"};
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t milliFps = 30000;
    std::string nodeName = "holvane-camera";
    app.add_option("--width", width)->check(CLI::Range(2u, 8192u));
    app.add_option("--height", height)->check(CLI::Range(2u, 8192u));
    app.add_option("--milli-fps", milliFps)->check(CLI::Range(1000u, 240000u));
    app.add_option("--node-name", nodeName);
    bool ownBuffers = false;
    app.add_flag("--own-buffers", ownBuffers, "add the buffers' memory, holding the frame, itself");
    CLI11_PARSE(app, argc, argv);

    pw_init(&argc, &argv);
    Producer producer;
    producer.width = width;
    producer.height = height;
    producer.ownBuffers = ownBuffers;
    const uint32_t divisor = std::gcd(milliFps, 1000u);
    producer.rate = spa_fraction{milliFps / divisor, 1000u / divisor};
    producer.frame.assign(nv12FrameBytes(width, height), 0x80);
    producer.loop = pw_main_loop_new(nullptr);
    auto* loop = pw_main_loop_get_loop(producer.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &producer);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &producer);
    pw_loop_add_signal(loop, SIGUSR1, onRenegotiate, &producer);

    auto* properties = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_TYPE, "Video",
        PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, nodeName.c_str(),
        PW_KEY_NODE_DESCRIPTION, "Holvane Camera", nullptr);
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        e.state_changed = onStateChanged;
        e.param_changed = onParamChanged;
        e.add_buffer = onAddBuffer;
        e.remove_buffer = onRemoveBuffer;
        return e;
    }();
    producer.stream =
        pw_stream_new_simple(loop, "holvane-bare-producer", properties, &events, &producer);

    std::array<uint8_t, 1024> memory{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory.data(), memory.size());
    producer.offer = VideoParams{spa_rectangle{width, height}, producer.rate};
    const spa_pod* params[] = {producer.offer.enumFormat(builder)};
    if (pw_stream_connect(producer.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(
                              PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                              (ownBuffers ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_NONE)),
                          params, 1) < 0) {
        std::fprintf(stderr, "holvane-bare-producer: PipeWire refused the stream\n");
        return 1;
    }
    producer.timer = pw_loop_add_timer(loop, onTimer, &producer);
    producer.startNs = monotonicNs();
    producer.slot = 1;
    armTimer(producer);
    std::fprintf(stderr, "holvane-bare-producer: publishing %s, %ux%u at %u/%u\n", nodeName.c_str(),
                 width, height, producer.rate.num, producer.rate.denom);
    pw_main_loop_run(producer.loop);
    std::fprintf(stderr, "holvane-bare-producer: %llu frames sent, %llu bytes copied\n",
                 static_cast<unsigned long long>(producer.sent),
                 static_cast<unsigned long long>(producer.copiedBytes));
    pw_stream_destroy(producer.stream);
    pw_main_loop_destroy(producer.loop);
    return 0;
}
