// Reads the camera's frame numbers back from the pictures a client received and says how the
// picture stepped: one JSON line of counts (PictureSequence). Either it is the client itself,
// GStreamer's pipewiresrc into an appsink:
//
//     holvane-picture-check gstreamer [--target holvane-camera] [--frames 90]
//
// or it reads the raw frames another client wrote to its standard output, e.g.
// `pw-v4l2 ffmpeg -f v4l2 -i /dev/video0 -f rawvideo -pix_fmt nv12 - | holvane-picture-check raw
// --format nv12 --size 1920x1080`.
//
// Exit status: 0 when some picture was read, 1 when none was, 2 on a usage error.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/av/card/FrameNumberReader.h"
#include "tools/holvane-picture-check/PictureSequence.h"

namespace {

using holvane::PictureSequence;

int finish(const PictureSequence& sequence) {
    std::cout << sequence.json() << std::endl;
    return sequence.counts().frames > sequence.counts().unreadable ? 0 : 1;
}

int fromGStreamer(const std::string& target, uint64_t frames) {
    gst_init(nullptr, nullptr);
    const std::string description = "pipewiresrc target-object=" + target +
                                    " ! video/x-raw,format=NV12 ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        std::cerr << "holvane-picture-check: " << (error ? error->message : "no pipeline") << "\n";
        return 1;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    PictureSequence sequence;
    while (sequence.counts().frames < frames) {
        // A camera that stops sending is a finding, not a hang: ten seconds is far beyond any
        // frame interval.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        if (sample == nullptr) {
            std::cerr << "holvane-picture-check: no frame for 10 s\n";
            break;
        }
        GstVideoInfo info;
        GstVideoFrame frame;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            const av::ReceivedPicture picture{
                static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                static_cast<std::size_t>(GST_VIDEO_FRAME_WIDTH(&frame)),
                static_cast<std::size_t>(GST_VIDEO_FRAME_HEIGHT(&frame)),
                static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0))};
            sequence.add(av::FrameNumberReader::read(picture),
                         GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT));
            gst_video_frame_unmap(&frame);
        } else {
            sequence.add(std::nullopt);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return finish(sequence);
}

int fromStandardInput(const std::string& format, std::size_t width, std::size_t height) {
    const bool rgba = format == "rgba";
    // An NV12 frame is its luma plane and half as much chroma after it; only the luma is read.
    const std::size_t frameBytes = rgba ? width * height * 4 : width * height + width * height / 2;
    std::vector<uint8_t> frame(frameBytes);
    PictureSequence sequence;
    while (std::fread(frame.data(), 1, frame.size(), stdin) == frame.size()) {
        sequence.add(av::FrameNumberReader::read(
            {frame.data(), width, height, rgba ? width * 4 : width,
             rgba ? av::ReceivedPicture::Layout::rgba : av::ReceivedPicture::Layout::luma}));
    }
    return finish(sequence);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reads the camera's frame numbers from a client's pictures"};
    app.require_subcommand(1);
    std::string target = "holvane-camera";
    uint64_t frames = 90;
    auto* gstreamer = app.add_subcommand("gstreamer", "Receive through GStreamer's pipewiresrc");
    gstreamer->add_option("--target", target, "The node to link to");
    gstreamer->add_option("--frames", frames, "How many frames to read")
        ->check(CLI::PositiveNumber);

    std::string format = "nv12";
    std::size_t width = 0;
    std::size_t height = 0;
    auto* raw = app.add_subcommand("raw", "Read raw frames of one size from standard input");
    raw->add_option("--format", format, "nv12 or rgba")->check(CLI::IsMember({"nv12", "rgba"}));
    raw->add_option("--width", width, "Frame width")->required()->check(CLI::Range(40, 16384));
    raw->add_option("--height", height, "Frame height")->required()->check(CLI::Range(16, 16384));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    if (gstreamer->parsed()) {
        return fromGStreamer(target, frames);
    }
    return fromStandardInput(format, width, height);
}
