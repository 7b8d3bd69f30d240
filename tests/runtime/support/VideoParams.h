#pragma once

#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <optional>
#include <vector>

// The raw format a test stream offers or asks for (NV12 unless told): a size and a rate. A
// consumer that leaves them open takes whatever the producer offers.
struct VideoParams {
    std::optional<spa_rectangle> size;
    std::optional<spa_fraction> rate;
    // The raw formats taken, the first preferred; a consumer of another producer than the camera
    // may need to take what that one sends.
    std::vector<spa_video_format> formats{SPA_VIDEO_FORMAT_NV12};
    // Whether a consumer asks for buffers that hold a whole frame of the format it got. A producer
    // that leaves the size to its consumers, as GStreamer's pipewiresink does, otherwise sends
    // PipeWire's default of 8 kB a buffer, which is no picture.
    bool wholeFrameBuffers = false;

    // The EnumFormat pod for this format, built in the builder's memory.
    const spa_pod* enumFormat(spa_pod_builder& builder) const;
};

// What a producer declares once its format is fixed: buffers of one memfd-backed NV12 frame each,
// with a header meta for pts and flags.
const spa_pod* nv12Buffers(spa_pod_builder& builder, uint32_t width, uint32_t height);
const spa_pod* headerMeta(spa_pod_builder& builder);
// What a consumer asks of the buffers: at least bytes each, any count and stride.
const spa_pod* buffersOfAtLeast(spa_pod_builder& builder, uint32_t bytes);
// The bytes of one packed frame of a raw format this system's streams carry (NV12, I420, YUY2).
uint32_t packedFrameBytes(spa_video_format format, uint32_t width, uint32_t height);

// The bytes of one NV12 frame: the luma plane and the half-height interleaved chroma plane.
constexpr uint32_t nv12FrameBytes(uint32_t width, uint32_t height) {
    return width * height + width * (height / 2);
}
