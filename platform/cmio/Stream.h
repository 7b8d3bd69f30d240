#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/cmio/StreamCounters.h"
#include "platform/cmio/StreamSource.h"

#include "platform/dispatch/Mutex.h"

namespace cm {
class SampleBuffer;
}

namespace cmio {

class Device;
class Service;

// The framework's stream object: one video stream of a device, through which the extension
// sends its sample buffers. Its source is held weakly.
class Stream : public std::enable_shared_from_this<Stream> {
    struct Token {};

  public:
    enum class Direction { source, sink };
    enum class ClockType { hostTime, linkedCoreAudioDeviceUID, custom };

    Stream(Token, std::string localizedName, std::string streamID, Direction direction,
           ClockType clockType, std::weak_ptr<StreamSource> source);

    static std::shared_ptr<Stream> make(std::string localizedName, std::string streamID,
                                        Direction direction, ClockType clockType,
                                        std::weak_ptr<StreamSource> source);

    const std::string& localizedName() const { return localizedName_; }
    const std::string& streamID() const { return streamID_; }
    Direction direction() const { return direction_; }
    ClockType clockType() const { return clockType_; }
    std::shared_ptr<StreamSource> source() const { return source_.lock(); }

    // Hands one sample to the clients. May be called from any queue; nothing is reported back.
    // A stream whose device is registered nowhere, or with no camera service installed, drops
    // the sample and counts it.
    void sendSampleBuffer(const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                          uint64_t hostTimeInNanoseconds);
    std::size_t undeliveredSamples() const;

    // The stream's own counts, for the camera service to show; none until they are set.
    void setCounters(std::shared_ptr<const StreamCounters> counters);
    std::shared_ptr<const StreamCounters> counters() const;

    // The device the stream was added to, if it still exists.
    std::shared_ptr<Device> device() const;

  private:
    friend class Device;

    // Claims the stream for a device; false when it already belongs to one.
    bool claim(const std::shared_ptr<Device>& device);
    std::shared_ptr<Service> installedService();

    const std::string localizedName_;
    const std::string streamID_;
    const Direction direction_;
    const ClockType clockType_;
    const std::weak_ptr<StreamSource> source_;

    mutable dispatch::Mutex mutex_;
    std::weak_ptr<Device> device_ HOLVANE_GUARDED_BY(mutex_);
    bool claimed_ HOLVANE_GUARDED_BY(mutex_) = false;
    std::size_t undeliveredSamples_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<const StreamCounters> counters_ HOLVANE_GUARDED_BY(mutex_);
    std::weak_ptr<Service> service_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace cmio
