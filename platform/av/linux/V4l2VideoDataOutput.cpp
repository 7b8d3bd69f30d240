/*
 * Posts captured frames and drops for the delegate, with one atomic flag linking deliver(), which
 * sets it, to the callbacks that clear it.
 */
#include "platform/av/linux/V4l2VideoDataOutput.h"

#include "platform/av/CaptureConnection.h"
#include "platform/cm/FourCC.h"

namespace av {

std::shared_ptr<V4l2VideoDataOutput> V4l2VideoDataOutput::make() {
    return std::make_shared<V4l2VideoDataOutput>(Token{});
}

V4l2VideoDataOutput::V4l2VideoDataOutput(Token) {}

std::vector<cm::FourCC> V4l2VideoDataOutput::availableVideoPixelFormatTypes() const {
    return {cm::pixelFormat420v};
}

void V4l2VideoDataOutput::attach() {
    // V4L2 capture nodes do not mirror: the picture is what the sensor gives.
    attachConnection(std::make_shared<CaptureConnection>(false));
}

void V4l2VideoDataOutput::deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer) {
    // Tests and sets in one step, so two threads cannot both find the flag clear.
    if (alwaysDiscardsLateVideoFrames() && framePending_.exchange(true)) {
        post(sampleBuffer, true);
        return;
    }
    // A frame that was not posted gets no hand-over to clear the flag, and later frames would
    // count as late.
    if (!post(sampleBuffer, false)) {
        framePending_.store(false);
    }
}

void V4l2VideoDataOutput::drop() {
    post(nullptr, true);
}

void V4l2VideoDataOutput::frameHandedOver() {
    framePending_.store(false);
}

// Lets the new delegate's first frame through even if an earlier one is still pending.
void V4l2VideoDataOutput::delegateChanged() {
    framePending_.store(false);
}

}  // namespace av
