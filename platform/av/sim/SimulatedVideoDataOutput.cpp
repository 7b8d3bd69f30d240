/*
 * Feeds the base class of a simulated video output: attach hands it a connection,
 * requestedPixelFormat reads one format back from its settings, and deliver posts each frame with
 * a flag that tells whether it counts as dropped.
 */
#include "platform/av/sim/SimulatedVideoDataOutput.h"

#include "platform/av/CaptureConnection.h"

namespace av {

std::shared_ptr<SimulatedVideoDataOutput> SimulatedVideoDataOutput::make(
    std::vector<cm::FourCC> pixelFormats) {
    // make_shared needs a public constructor; the private Token is an argument type that outside
    // code cannot name.
    return std::make_shared<SimulatedVideoDataOutput>(Token{}, std::move(pixelFormats));
}

SimulatedVideoDataOutput::SimulatedVideoDataOutput(Token, std::vector<cm::FourCC> pixelFormats)
    : pixelFormats_(std::move(pixelFormats)) {}

std::vector<cm::FourCC> SimulatedVideoDataOutput::availableVideoPixelFormatTypes() const {
    return pixelFormats_;
}

void SimulatedVideoDataOutput::attach(bool videoMirroringSupported) {
    // Like a front camera's, the picture starts mirrored by the system's own choice.
    attachConnection(std::make_shared<CaptureConnection>(videoMirroringSupported, true));
}

uint32_t SimulatedVideoDataOutput::requestedPixelFormat() const {
    const auto settings = videoSettings();
    auto found = settings.find(pixelBufferPixelFormatTypeKey);
    return found == settings.end() ? cm::pixelFormat420v : found->second;
}

void SimulatedVideoDataOutput::deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                                       bool late) {
    // Lateness alone drops nothing: with discarding off, a late frame is posted like a punctual
    // one.
    post(sampleBuffer, late && alwaysDiscardsLateVideoFrames());
}

}  // namespace av
