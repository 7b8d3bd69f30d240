/*
 * Keeps one camera's configuration and shares a single open node between configuring and
 * streaming. Setters called under lockForConfiguration() only collect a pending configuration; the
 * outermost unlock writes it to the driver, reads the result back into the active values and lets
 * the node go unless a stream still needs it. beginStreaming() takes the same node and
 * streamingEnded() gives it up. Failed node operations pass through errorLocked(), which also
 * updates the connected and in-use flags. One mutex guards the changing state, and methods ending
 * in Locked expect it to be held.
 */
#include "platform/av/linux/V4l2CaptureDevice.h"

#include <cerrno>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/linux/V4l2Calls.h"
#include "platform/av/linux/V4l2CaptureError.h"
#include "platform/av/linux/V4l2Device.h"

namespace av {

namespace {

// The durations a format runs at when made active: its fastest range, as a camera picks.
std::pair<cm::Time, cm::Time> defaultDurations(const CaptureDeviceFormat& format) {
    const auto& ranges = format.videoSupportedFrameRateRanges();
    if (ranges.empty()) {
        return {cm::Time::invalid(), cm::Time::invalid()};
    }
    const FrameRateRange* fastest = &ranges.front();
    for (const auto& range : ranges) {
        // The shortest frame duration is the highest rate; among equal ranges the first one stays.
        // Returning it for both limits asks for a fixed rate: ranges with shortest durations of
        // 1/30 and 1/60 second give 1/60 twice.
        if (range.minFrameDuration < fastest->minFrameDuration) {
            fastest = &range;
        }
    }
    return {fastest->minFrameDuration, fastest->minFrameDuration};
}

}  // namespace

std::shared_ptr<V4l2CaptureDevice> V4l2CaptureDevice::make(std::shared_ptr<V4l2Calls> calls,
                                                           Description description) {
    return std::make_shared<V4l2CaptureDevice>(Token{}, std::move(calls), std::move(description));
}

V4l2CaptureDevice::V4l2CaptureDevice(Token, std::shared_ptr<V4l2Calls> calls,
                                     Description description)
    : calls_(std::move(calls)),
      path_(std::move(description.path)),
      identity_(description.identity),
      cardName_(std::move(description.cardName)),
      formatList_(std::move(description.formats)),
      accessDenied_(description.accessDenied) {
    // The mutex is not taken here because no other thread can have the object during construction.
    takeDriverAnswerLocked(description.format, description.interval);
}

V4l2CaptureDevice::~V4l2CaptureDevice() = default;

std::string V4l2CaptureDevice::modelID() const {
    return identity_ ? identity_->modelID() : cardName_;
}

std::string V4l2CaptureDevice::uniqueID() const {
    return identity_ ? identity_->uniqueID() : path_;
}

std::vector<std::shared_ptr<CaptureDeviceFormat>> V4l2CaptureDevice::formats() const {
    return formatList_.formats();
}

std::shared_ptr<CaptureDeviceFormat> V4l2CaptureDevice::activeFormat() const {
    dispatch::MutexLock lock{mutex_};
    return active_;
}

cm::Time V4l2CaptureDevice::activeVideoMinFrameDuration() const {
    dispatch::MutexLock lock{mutex_};
    return minimum_;
}

cm::Time V4l2CaptureDevice::activeVideoMaxFrameDuration() const {
    dispatch::MutexLock lock{mutex_};
    return maximum_;
}

void V4l2CaptureDevice::setActiveFormat(std::shared_ptr<CaptureDeviceFormat> format) {
    dispatch::MutexLock lock{mutex_};
    // A call outside a configuration, a null format or one that is not in this device's list is
    // ignored without an error.
    if (lockDepth_ == 0 || !format || !formatList_.find(format)) {
        return;
    }
    const auto [minimum, maximum] = defaultDurations(*format);
    // This replaces the whole pending configuration, durations included, so a caller who wants
    // other durations must set them after the format.
    pending_ = Pending{std::move(format), minimum, maximum};
}

void V4l2CaptureDevice::setActiveVideoMinFrameDuration(cm::Time duration) {
    dispatch::MutexLock lock{mutex_};
    if (lockDepth_ == 0) {
        return;
    }
    if (!pending_) {
        // Starting from the active values means that changing one duration leaves the format and
        // the other duration as they are.
        pending_ = Pending{active_, minimum_, maximum_};
    }
    pending_->minimum = duration;
}

void V4l2CaptureDevice::setActiveVideoMaxFrameDuration(cm::Time duration) {
    dispatch::MutexLock lock{mutex_};
    if (lockDepth_ == 0) {
        return;
    }
    if (!pending_) {
        pending_ = Pending{active_, minimum_, maximum_};
    }
    pending_->maximum = duration;
}

std::expected<void, Error> V4l2CaptureDevice::lockForConfiguration() {
    dispatch::MutexLock lock{mutex_};
    if (!connected_) {
        return std::unexpected(errorLocked(ENODEV));
    }
    // Locks nest: an inner lock only raises the depth, and changes pending from the outer one are
    // kept.
    if (lockDepth_ > 0) {
        ++lockDepth_;
        return {};
    }
    auto node = acquireNodeLocked();
    if (!node) {
        return std::unexpected(node.error());
    }
    // The test is skipped while this device streams, because the queue then holds our own stream's
    // buffers.
    if (!streaming_) {
        // Asking for no buffers changes nothing, but fails while another file owns the queue.
        if (auto free = (*node)->requestBuffers(0); !free) {
            const Error error = errorLocked(free.error());
            // The depth is still 0 here, so the node just opened for the test is dropped again.
            releaseNodeLocked();
            return std::unexpected(error);
        }
    }
    // Getting this far clears an earlier busy answer, so the in-use flag tells the outcome of the
    // latest attempt.
    inUse_ = false;
    ++lockDepth_;
    pending_.reset();
    return {};
}

void V4l2CaptureDevice::unlockForConfiguration() {
    dispatch::MutexLock lock{mutex_};
    if (lockDepth_ == 0) {
        return;
    }
    // Only the unlock that matches the first lock applies anything; inner ones just lower the
    // depth.
    if (--lockDepth_ > 0) {
        return;
    }
    if (pending_ && node_ && connected_) {
        applyLocked();
    }
    pending_.reset();
    // This must follow the drop of the depth to 0, or the node would be kept.
    releaseNodeLocked();
}

// The format goes first because the intervals V4L2 offers depend on pixel format and size. If the
// format is refused, nothing else is tried and the active values stay; if only the interval is
// refused, the read-back still runs, since the format has already been set. Errors are passed to
// errorLocked() just for the flags it sets, as unlocking has no way to return them.
void V4l2CaptureDevice::applyLocked() {
    const Pending pending = *pending_;
    const auto* entry = formatList_.find(pending.format ? pending.format : active_);
    if (entry == nullptr) {
        return;
    }
    auto& node = *node_;
    if (auto set = node.setFormat(entry->pixelFormat, entry->width, entry->height); !set) {
        (void)errorLocked(set.error());
        return;
    }
    // The driver runs one interval: the fastest the configuration allows.
    const cm::Time& duration = pending.minimum.isNumeric() ? pending.minimum : pending.maximum;
    // With a minimum of 1/30 and a maximum of 1/15 second the driver is asked for 1/30. When
    // neither is numeric, no interval is requested.
    if (duration.isNumeric()) {
        if (auto set = node.setFrameInterval(V4l2FormatList::intervalOf(duration)); !set) {
            (void)errorLocked(set.error());
        }
    }
    readBackLocked(node);
}

void V4l2CaptureDevice::readBackLocked(V4l2Device& node) {
    auto format = node.format();
    auto interval = node.frameInterval();
    if (!format || !interval) {
        (void)errorLocked(!format ? format.error() : interval.error());
    }
    // Each answer is handed on separately, so a failed interval query does not discard a format
    // that was read.
    takeDriverAnswerLocked(format ? std::optional(*format) : std::nullopt,
                           interval ? std::optional(*interval) : std::nullopt);
}

// The two missing answers differ: without a format the active one stays, but without a usable
// interval both durations become invalid. A driver format that the list does not hold leaves no
// active format. The line length is the driver's own figure, because rows may be padded beyond the
// picture width.
void V4l2CaptureDevice::takeDriverAnswerLocked(const std::optional<v4l2_pix_format>& format,
                                               const std::optional<v4l2_fract>& interval) {
    if (format) {
        const auto* entry = formatList_.find(format->pixelformat, format->width, format->height);
        active_ = entry ? entry->format : nullptr;
        bytesPerLine_ = format->bytesperline;
    }
    const auto duration = interval ? V4l2FormatList::durationOf(*interval) : std::nullopt;
    minimum_ = duration.value_or(cm::Time::invalid());
    maximum_ = minimum_;
}

bool V4l2CaptureDevice::isConnected() const {
    dispatch::MutexLock lock{mutex_};
    return connected_;
}

bool V4l2CaptureDevice::isInUseByAnotherApplication() const {
    dispatch::MutexLock lock{mutex_};
    return inUse_;
}

void V4l2CaptureDevice::markDisconnected() {
    dispatch::MutexLock lock{mutex_};
    connected_ = false;
}

std::expected<std::pair<std::shared_ptr<V4l2Device>, V4l2CaptureDevice::StreamFormat>, Error>
V4l2CaptureDevice::beginStreaming() {
    dispatch::MutexLock lock{mutex_};
    if (!connected_) {
        return std::unexpected(errorLocked(ENODEV));
    }
    // One stream at a time: a second request fails with EALREADY until streamingEnded() is called.
    if (streaming_) {
        return std::unexpected(errorLocked(EALREADY));
    }
    const auto* entry = formatList_.find(active_);
    if (entry == nullptr) {
        return std::unexpected(errorLocked(EINVAL));
    }
    auto node = acquireNodeLocked();
    if (!node) {
        return std::unexpected(node.error());
    }
    // Set only once the node is held, so a failed start needs no streamingEnded().
    streaming_ = true;
    return std::pair{*node, StreamFormat{entry->pixelFormat, entry->width, entry->height,
                                         bytesPerLine_, minimum_}};
}

void V4l2CaptureDevice::streamingEnded() {
    dispatch::MutexLock lock{mutex_};
    // A repeated call does nothing.
    if (!streaming_) {
        return;
    }
    streaming_ = false;
    releaseNodeLocked();
}

// A lock taken during streaming, or a stream begun under a lock, gets the node that is already
// open.
std::expected<std::shared_ptr<V4l2Device>, Error> V4l2CaptureDevice::acquireNodeLocked() {
    if (node_) {
        return node_;
    }
    auto node = V4l2Device::open(calls_, path_);
    if (!node) {
        return std::unexpected(errorLocked(node.error()));
    }
    node_ = std::move(*node);
    return node_;
}

void V4l2CaptureDevice::releaseNodeLocked() {
    // Whichever of configuration and streaming ends last drops the device's reference; callers
    // clear their own depth or flag before calling.
    if (lockDepth_ == 0 && !streaming_) {
        node_.reset();
    }
}

Error V4l2CaptureDevice::errorLocked(int code) {
    if (code == EBUSY && !streaming_) {
        // While this process streams, the queue is ours: a busy answer is about our own stream.
        inUse_ = true;
    } else if (V4l2CaptureError::meansDisconnected(code)) {
        // No method sets this back to true, so a device object once seen as gone stays
        // disconnected.
        connected_ = false;
    }
    // The group is looked up only for a refusal, as no other message uses it.
    const std::string group =
        V4l2CaptureError::meansAccessDenied(code) ? V4l2CaptureError::groupOf(*calls_, path_) : "";
    return V4l2CaptureError::from(code, path_, group);
}

}  // namespace av
