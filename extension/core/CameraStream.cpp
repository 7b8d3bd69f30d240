/*
 * Presents one fixed output to the camera service as a stream and answers the service's property
 * and start or stop calls. make() builds the format list, the framework stream and the frame path
 * in that order, since each needs the one before. Property answers come from output_ and writes
 * are only compared with it, so the two cannot drift apart. Starts and stops go to the owning
 * device, reached through a weak pointer that is locked anew on each call.
 */
#include "extension/core/CameraStream.h"

#include <cassert>
#include <string>

#include "extension/core/CameraDevice.h"
#include "extension/core/CameraFrames.h"
#include "extension/source/VideoRate.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/VideoFormatDescription.h"
#include "platform/cmio/PropertyName.h"
#include "platform/cmio/Stream.h"
#include "platform/dispatch/Queue.h"

namespace holvane {

CameraStream::CameraStream(Token, CameraOutput output, std::vector<cmio::StreamFormat> formats)
    : output_(output), formats_(std::move(formats)) {}

std::expected<std::shared_ptr<CameraStream>, CameraError> CameraStream::make(CameraOutput output) {
    auto description = cm::VideoFormatDescription::create(
        cm::pixelFormat420v, output.mode.resolution.width, output.mode.resolution.height);
    if (!description) {
        return std::unexpected(CameraError::unsupportedFormat);
    }
    auto duration = output.mode.rate.frameDuration();
    std::vector<cmio::StreamFormat> formats;
    // The list has a single entry, so its position, 0, is the index that streamProperties()
    // reports and the only one setStreamProperties() accepts.
    formats.emplace_back(*description, duration, duration, std::nullopt);

    auto stream = std::make_shared<CameraStream>(Token{}, output, std::move(formats));
    // This cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns the
    // object.
    stream->stream_ = cmio::Stream::make(
        std::string(localizedName), std::string(streamID), cmio::Stream::Direction::source,
        cmio::Stream::ClockType::hostTime, stream->weak_from_this());
    stream->frames_ = std::make_shared<CameraFrames>(output, stream->stream_);
    stream->stream_->setCounters(stream->frames_->sharedStatistics());
    return stream;
}

std::vector<cmio::StreamFormat> CameraStream::formats() const {
    assert(dispatch::Queue::main()->isCurrent());
    return formats_;
}

cmio::PropertySet CameraStream::availableProperties() const {
    assert(dispatch::Queue::main()->isCurrent());
    return cmio::PropertySet{std::string(cmio::property::streamActiveFormatIndex),
                             std::string(cmio::property::streamFrameDuration),
                             std::string(cmio::property::streamMaxFrameDuration)};
}

std::expected<cmio::StreamProperties, cmio::Error> CameraStream::streamProperties(
    const cmio::PropertySet& properties) {
    assert(dispatch::Queue::main()->isCurrent());
    cmio::StreamProperties answer{cmio::PropertiesDictionary{}};
    auto duration = output_.mode.rate.frameDuration();
    if (properties.contains(cmio::property::streamActiveFormatIndex)) {
        answer.setActiveFormatIndex(0);
    }
    if (properties.contains(cmio::property::streamFrameDuration)) {
        answer.setFrameDuration(duration);
    }
    if (properties.contains(cmio::property::streamMaxFrameDuration)) {
        answer.setMaxFrameDuration(duration);
    }
    return answer;
}

std::expected<void, cmio::Error> CameraStream::setStreamProperties(
    const cmio::StreamProperties& properties) {
    assert(dispatch::Queue::main()->isCurrent());
    const auto& given = properties.propertiesDictionary();
    auto refuse = std::unexpected(frameworkError(CameraError::unsupportedFormat));
    // An entry that is present but holds no index at all asks for no format this stream has.
    if (given.contains(cmio::property::streamActiveFormatIndex) &&
        properties.activeFormatIndex() != 0u) {
        return refuse;
    }
    // Both durations pass through one check. An absent one is skipped, so a write that names
    // neither is accepted.
    for (const auto& duration : {properties.frameDuration(), properties.maxFrameDuration()}) {
        if (!duration) {
            continue;
        }
        auto rate = VideoRate::fromFrameDuration(*duration);
        // Rates are compared, not the durations themselves, so a duration written as another
        // fraction still passes if it reads as the same milliFPS.
        if (!rate || rate->milliFPS != output_.mode.rate.milliFPS) {
            return refuse;
        }
    }
    return {};
}

bool CameraStream::authorizedToStartStream(const cmio::Client&) {
    assert(dispatch::Queue::main()->isCurrent());
    // startStream() looks for the owner again, because the device may let go of this stream
    // between the two calls.
    return owner() != nullptr;
}

std::expected<void, cmio::Error> CameraStream::startStream() {
    assert(dispatch::Queue::main()->isCurrent());
    // The locked pointer keeps the device alive until its start has returned.
    auto device = owner();
    if (device == nullptr) {
        return std::unexpected(frameworkError(CameraError::inactiveStream));
    }
    auto started = device->startStreaming(*this);
    if (!started) {
        return std::unexpected(frameworkError(started.error()));
    }
    return {};
}

std::expected<void, cmio::Error> CameraStream::stopStream() {
    assert(dispatch::Queue::main()->isCurrent());
    // Without an owner there is nothing left to stop, so the call still succeeds.
    if (auto device = owner()) {
        device->stopStreaming(*this);
    }
    return {};
}

void CameraStream::setLocation(uint32_t location) {
    assert(dispatch::Queue::main()->isCurrent());
    // The mode stays as it was, so formats_ and the reported durations remain true.
    output_.location = location;
}

}  // namespace holvane
