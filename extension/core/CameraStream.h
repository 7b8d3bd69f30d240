#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "extension/core/CameraError.h"
#include "extension/core/CameraOutput.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/cmio/StreamSource.h"

namespace cmio {
class Stream;
}

namespace holvane {

class CameraDevice;
class CameraFrames;

// The one output stream of the virtual camera, built for one output: it offers exactly that
// output's resolution in '420v' at that output's rate, refuses any other format or rate, and
// forwards starts and stops to the device that owns it. A new resolution or rate means a new
// stream. Lives on the main queue (a debug build stops at an entry point called from any other).
class CameraStream final : public cmio::StreamSource,
                           public std::enable_shared_from_this<CameraStream> {
    struct Token {};

  public:
    static constexpr std::string_view localizedName = "Holvane Video";
    // The same on every run and for every rebuilt stream.
    static constexpr std::string_view streamID = "2B4F6A1E-9C3D-4E8A-B7F0-5D1C3A9E7B42";

    CameraStream(Token, CameraOutput output, std::vector<cmio::StreamFormat> formats);

    // Fails with unsupportedFormat when the output's format description cannot be made.
    static std::expected<std::shared_ptr<CameraStream>, CameraError> make(CameraOutput output);

    std::vector<cmio::StreamFormat> formats() const override;
    cmio::PropertySet availableProperties() const override;
    std::expected<cmio::StreamProperties, cmio::Error> streamProperties(
        const cmio::PropertySet& properties) override;
    // Only checks: a write that asks for another format index, frame duration or maximum frame
    // duration fails with unsupportedFormat; nothing is ever stored.
    std::expected<void, cmio::Error> setStreamProperties(
        const cmio::StreamProperties& properties) override;
    bool authorizedToStartStream(const cmio::Client& client) override;
    std::expected<void, cmio::Error> startStream() override;
    std::expected<void, cmio::Error> stopStream() override;

    // Empty once the device has replaced this stream: it is then out of service.
    std::shared_ptr<CameraDevice> owner() const { return owner_.lock(); }
    void setOwner(std::weak_ptr<CameraDevice> owner) { owner_ = std::move(owner); }

    const CameraOutput& output() const { return output_; }
    // The location is the one part of the output that can change without a new stream.
    void setLocation(uint32_t location);

    const std::shared_ptr<cmio::Stream>& stream() const { return stream_; }
    const std::shared_ptr<CameraFrames>& frames() const { return frames_; }

  private:
    std::weak_ptr<CameraDevice> owner_;  // main
    CameraOutput output_;                // main
    const std::vector<cmio::StreamFormat> formats_;
    std::shared_ptr<cmio::Stream> stream_;  // main, set once by make()
    std::shared_ptr<CameraFrames> frames_;  // main, set once by make()
};

}  // namespace holvane
