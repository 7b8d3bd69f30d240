/*
 * Builds the capture chain that the tests share: simulated camera, input, session, output and
 * recording delegate. A test makes a format active with configure(), calls startSession() and then
 * advances virtual time to get frames.
 */
#include "tests/platform/av/CaptureFixture.h"

CaptureFixture::CaptureFixture() = default;

// Runs while env is being initialised, so it may use only members declared before env, as capture
// and center are.
platform::Services CaptureFixture::makeServices() {
    platform::Services services;
    services.notificationCenter = center;
    services.captureSystem = capture;
    return services;
}

void CaptureFixture::startSession() {
    session = av::CaptureSession::make();
    auto made = av::CaptureDeviceInput::make(brio);
    ASSERT_TRUE(made.has_value());
    input = *made;
    output = av::CaptureVideoDataOutput::make();
    ASSERT_TRUE(session->canAddInput(input));
    session->addInput(input);
    ASSERT_TRUE(session->canAddOutput(output));
    session->addOutput(output);
    output->setVideoSettings({{av::pixelBufferPixelFormatTypeKey, cm::pixelFormat420v}});
    output->setSampleBufferDelegate(delegate, queue);
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
}

std::shared_ptr<av::CaptureDeviceFormat> CaptureFixture::format(int32_t width, int32_t height,
                                                                cm::FourCC subtype) const {
    for (const auto& candidate : brio->formats()) {
        const auto& description = candidate->formatDescription();
        if (description.mediaSubType() == subtype && description.dimensions().width == width &&
            description.dimensions().height == height) {
            return candidate;
        }
    }
    // ASSERT macros need a void function, so this records the failure and the caller gets null.
    ADD_FAILURE() << "no BRIO format " << width << "x" << height;
    return nullptr;
}

void CaptureFixture::configure(const std::shared_ptr<av::CaptureDeviceFormat>& format,
                               cm::Time duration) {
    ASSERT_TRUE(brio->lockForConfiguration().has_value());
    // The format goes first, because making it active resets both durations to its fastest rate.
    brio->setActiveFormat(format);
    brio->setActiveVideoMinFrameDuration(duration);
    brio->setActiveVideoMaxFrameDuration(duration);
    brio->unlockForConfiguration();
}
