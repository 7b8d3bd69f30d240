/*
 * Builds the SPA pods with which a test stream negotiates its video format and its buffers. The
 * pods are written into the memory behind the caller's builder, so that memory must stay alive
 * while a returned pointer is in use. A setting that is given becomes a single value, and one left
 * open becomes a range.
 */
#include "tests/runtime/support/VideoParams.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/format.h>
#include <spa/pod/vararg.h>

#include <climits>

const spa_pod* VideoParams::enumFormat(spa_pod_builder& builder) const {
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    // One format is written as a plain id, and an empty list falls back to NV12; only two or more
    // need a choice.
    if (formats.size() <= 1) {
        const auto only = formats.empty() ? SPA_VIDEO_FORMAT_NV12 : formats.front();
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_format, SPA_POD_Id(only), 0);
    } else {
        spa_pod_frame choice;
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
        // An enumeration's first value is its default.
        spa_pod_builder_id(&builder, formats.front());
        // The front format is written a second time here, as an alternative: NV12 and YUY2 give
        // the values NV12, NV12, YUY2.
        for (const auto format : formats) {
            spa_pod_builder_id(&builder, format);
        }
        spa_pod_builder_pop(&builder, &choice);
    }
    if (size) {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&*size), 0);
    } else {
        const spa_rectangle smallest{1, 1};
        const spa_rectangle largest{8192, 8192};
        // The macro takes default, minimum and maximum in that order, so an open size prefers the
        // largest.
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&largest, &smallest, &largest), 0);
    }
    if (rate) {
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&*rate), 0);
    } else {
        // A lower bound of 0/1 also admits streams that declare a variable rate.
        const spa_fraction slowest{0, 1};
        const spa_fraction fastest{1000, 1};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&fastest, &slowest, &fastest), 0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// One block holds both planes, and the stride is the width because a luma row and an interleaved
// chroma row have equally many bytes. For 640 by 480 that is 307200 + 153600 = 460800 bytes with a
// stride of 640. The data type is a mask of bits, hence the shift.
const spa_pod* nv12Buffers(spa_pod_builder& builder, uint32_t width, uint32_t height) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(nv12FrameBytes(width, height))),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(width)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
}

const spa_pod* headerMeta(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
}

const spa_pod* buffersOfAtLeast(spa_pod_builder& builder, uint32_t bytes) {
    // Serves as both default and minimum, and has to fit an int.
    const auto least = static_cast<int>(bytes);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_size,
        SPA_POD_CHOICE_RANGE_Int(least, least, INT_MAX)));
}

// Whatever is not YUY2 is counted as 4:2:0: 640 by 480 takes 614400 bytes as YUY2 and 460800
// otherwise.
uint32_t packedFrameBytes(spa_video_format format, uint32_t width, uint32_t height) {
    // A packed 4:2:2 pixel is two bytes; the 4:2:0 formats carry a quarter-size chroma pair more.
    return format == SPA_VIDEO_FORMAT_YUY2 ? width * height * 2 : nv12FrameBytes(width, height);
}
