/*
 * Answers the V4L2 calls of a capture device in memory and makes each frame at the moment it is
 * dequeued. No thread produces frames: one is due when the clock passes its time, and
 * dequeueLocked() then fills a queued buffer by painting or encoding a picture. A caller sets a
 * format, requests buffers, queues them, starts the stream and dequeues; the buffers belong to the
 * descriptor that requested them until it frees them or closes. One mutex guards the state, and
 * the functions ending in Locked expect it held, except in the constructor and destructor.
 */
#include "platform/av/fake/FakeBrio.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include <libyuv.h>
#include <turbojpeg.h>
#include <nlohmann/json.hpp>

#include "platform/av/fake/JpegDamage.h"
#include "platform/av/fake/UvcFraction.h"

namespace av {

namespace fake {
// Generated at build time from brio-formats.json.
std::string_view brioFormatsJson();
}  // namespace fake

namespace {

// Buffer sizes round up to this, since a mapping has to start on a page boundary.
constexpr std::size_t pageSize = 4096;
// A request for more buffers is cut down to this, not refused.
constexpr uint32_t maxBuffers = 32;
constexpr int jpegQuality = 90;
// A planned gap loses this many frames.
constexpr uint64_t gapFrames = 2;
// The most a USB 2 high-bandwidth isochronous endpoint moves: 3 x 1024 bytes per 125 us.
constexpr uint64_t usb2BytesPerSecond = 3 * 1024 * 8000;

uint32_t pixelFormatOf(const std::string& subtype) {
    if (subtype == "yuvs") {
        return V4L2_PIX_FMT_YUYV;
    }
    if (subtype == "dmb1") {
        return V4L2_PIX_FMT_MJPEG;
    }
    if (subtype == "420v") {
        return V4L2_PIX_FMT_NV12;
    }
    return 0;
}

// A V4L2 pixel format is its four characters, first in the lowest byte.
std::string fourCCText(uint32_t pixelFormat) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        text.push_back(static_cast<char>((pixelFormat >> shift) & 0xFF));
    }
    return text;
}

const char* descriptionOf(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_MJPEG:
            return "Motion-JPEG";
        case V4L2_PIX_FMT_NV12:
            return "Y/UV 4:2:0";
        case V4L2_PIX_FMT_GREY:
            return "8-bit Greyscale";
        default:
            return "YUYV 4:2:2";
    }
}

// The product is taken in size_t so that large sizes cannot overflow 32 bits. For NV12, 1280 x 720
// gives 921,600 + 460,800 = 1,382,400 bytes; an odd width or height rounds the chroma plane up,
// matching the layout paintLocked() writes.
std::size_t frameBytes(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    const std::size_t pixels = std::size_t{width} * height;
    switch (pixelFormat) {
        case V4L2_PIX_FMT_NV12:
            return pixels + std::size_t{(width + 1) / 2 * 2} * ((height + 1) / 2);
        case V4L2_PIX_FMT_GREY:
            return pixels;
        default:
            // YUYV, and the driver's worst case for a compressed frame.
            return pixels * 2;
    }
}

std::chrono::nanoseconds periodOf(v4l2_fract interval) {
    // Avoids dividing by a zero denominator here, and by a zero period in dequeueLocked() when the
    // numerator is 0.
    if (interval.denominator == 0 || interval.numerator == 0) {
        return std::chrono::nanoseconds{33'333'333};
    }
    // An interval of 1/30 gives 33,333,333 ns. The product of a 32-bit numerator and a billion
    // still fits 64 bits.
    return std::chrono::nanoseconds{
        static_cast<int64_t>(uint64_t{interval.numerator} * 1'000'000'000 / interval.denominator)};
}

bool sameFraction(v4l2_fract a, v4l2_fract b) {
    // Cross-multiplying avoids any rounding: 1/30 and 2/60 compare equal.
    return uint64_t{a.numerator} * b.denominator == uint64_t{b.numerator} * a.denominator;
}

// The cast is unchecked: the request code alone tells which structure the caller passed.
template <typename T>
T& as(void* argument) {
    return *static_cast<T*>(argument);
}

// snprintf cuts a long text to the field and still ends it with a zero.
void copyName(uint8_t* target, std::size_t size, const char* text) {
    std::snprintf(reinterpret_cast<char*>(target), size, "%s", text);
}

}  // namespace

// The formats and picture are read from options_, not from the parameter, which has been moved
// from; options_ must therefore be declared before them in the class.
FakeBrio::FakeBrio(Options options)
    : options_(std::move(options)),
      formats_(options_.formats ? *options_.formats : brioFormats()),
      picture_(options_.picture) {
    resetIntervalLocked();
}

FakeBrio::~FakeBrio() {
    freeBuffersLocked();
}

std::vector<V4l2PixelFormat> FakeBrio::brioFormats() {
    // Read once: every camera made starts from this list.
    static const std::vector<V4l2PixelFormat> formats = parseBrioFormats();
    return formats;
}

std::vector<V4l2PixelFormat> FakeBrio::brioUsb2Formats() {
    // A BRIO on a USB 2 link offers YUYV and MJPEG only; its MJPEG sizes are the USB 3 list's up
    // to 1920 x 1080, each at 30 fps and below, and YUYV keeps the size and rate pairs whose
    // bytes fit the link.
    std::vector<V4l2PixelFormat> formats;
    for (auto format : brioFormats()) {
        if (format.pixelFormat != V4L2_PIX_FMT_YUYV && format.pixelFormat != V4L2_PIX_FMT_MJPEG) {
            continue;
        }
        std::vector<V4l2FrameSize> sizes;
        for (auto& size : format.sizes) {
            if (size.width > 1920 || size.height > 1080) {
                continue;
            }
            // An interval is seconds per frame, so the rate is denominator over numerator.
            std::erase_if(size.intervals, [&](const V4l2FrameInterval& interval) {
                const auto fraction = interval.minimum;
                if (uint64_t{fraction.denominator} > uint64_t{fraction.numerator} * 30) {
                    return true;  // faster than 30 fps
                }
                // A 1280 x 720 YUYV frame has 1,843,200 bytes: 10 fps needs 18,432,000 bytes a
                // second and fits the link's 24,576,000, while 15 fps needs 27,648,000 and is
                // removed.
                const uint64_t bytes = frameBytes(format.pixelFormat, size.width, size.height);
                return format.pixelFormat == V4L2_PIX_FMT_YUYV &&
                       bytes * fraction.denominator > usb2BytesPerSecond * fraction.numerator;
            });
            // A size that has lost every rate is left out, while its format stays listed even if
            // no size remains.
            if (!size.intervals.empty()) {
                sizes.push_back(std::move(size));
            }
        }
        formats.push_back({format.pixelFormat, std::move(sizes)});
    }
    return formats;
}

std::vector<V4l2PixelFormat> FakeBrio::brioInfraredFormats() {
    // Equal ends make this a single rate, which VIDIOC_ENUM_FRAMEINTERVALS reports as discrete.
    const v4l2_fract thirtieth{1, 30};
    return {{V4L2_PIX_FMT_GREY, {{340, 340, {{thirtieth, thirtieth}}}}}};
}

std::vector<V4l2PixelFormat> FakeBrio::parseBrioFormats() {
    // With exceptions off, bad syntax comes back as a discarded value. A missing key or a wrong
    // type further down still throws.
    const auto document = nlohmann::json::parse(fake::brioFormatsJson(), nullptr, false);
    if (document.is_discarded()) {
        std::fputs("fake BRIO: the embedded format list is not JSON\n", stderr);
        std::abort();
    }
    std::vector<V4l2PixelFormat> formats;
    for (const auto& format : document.at("formats")) {
        const uint32_t pixelFormat = pixelFormatOf(format.at("subtype").get<std::string>());
        // The JSON has an entry for each size, so entries of one pixel format are gathered here,
        // in the order the formats first appear.
        auto found = std::find_if(formats.begin(), formats.end(), [&](const auto& known) {
            return known.pixelFormat == pixelFormat;
        });
        if (found == formats.end()) {
            formats.push_back({pixelFormat, {}});
            // push_back() may have moved the elements, so the old iterator cannot be used.
            found = formats.end() - 1;
        }
        V4l2FrameSize size{
            format.at("width").get<uint32_t>(), format.at("height").get<uint32_t>(), {}};
        for (const auto& range : format.at("ranges")) {
            // The shortest duration of a range serves as both ends, which turns each range into
            // one discrete rate.
            const auto fraction =
                UvcFraction::ofInterval(range.at("minDuration")[0].get<uint32_t>());
            size.intervals.push_back({fraction, fraction});
        }
        found->sizes.push_back(std::move(size));
    }
    return formats;
}

void FakeBrio::opened(int fd) {
    dispatch::MutexLock lock{mutex_};
    fds_[fd] = true;
}

// Closing the owner's descriptor ends its stream and frees its buffers. Any other descriptor is
// just forgotten, and the stream runs on.
void FakeBrio::closed(int fd) {
    std::string ended;
    {
        dispatch::MutexLock lock{mutex_};
        fds_.erase(fd);
        if (owner_ == fd) {
            streaming_ = false;
            // streaming_ has to be false by now, or takeEndedLocked() would see a running stream
            // and return nothing.
            ended = takeEndedLocked();
            freeBuffersLocked();
            changed_.notify_all();
        }
    }
    // Told after the lock is released, so the listener can call this camera without waiting on
    // itself.
    tellEnded(ended);
}

std::string FakeBrio::takeEndedLocked() {
    // Gives a stream's line out once: VIDIOC_STREAMON sets the flag and the first call after the
    // end clears it. An empty string means there is nothing to tell.
    if (streaming_ || !reportPending_) {
        return {};
    }
    reportPending_ = false;
    return report_.line();
}

void FakeBrio::tellEnded(const std::string& line) const {
    if (line.empty() || !options_.onStreamEnd) {
        return;
    }
    // The caller's errno is the call's answer, whatever the listener does.
    const int error = errno;
    options_.onStreamEnd(line);
    errno = error;
}

// Follows the system call convention of -1 with errno set, so a case can return it directly.
int FakeBrio::fail(int error) const {
    errno = error;
    return -1;
}

int FakeBrio::ioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    std::string ended;
    {
        dispatch::MutexLock lock{mutex_};
        // An unplugged camera refuses each request before looking at it. A stream that was running
        // then is reported when its owner closes.
        if (unplugged_) {
            return fail(ENODEV);
        }
        if (argument == nullptr) {
            return fail(EFAULT);
        }
        result = ioctlLocked(fd, request, argument);
        // Asked after each request, not just VIDIOC_STREAMOFF, because freeing the buffers with
        // VIDIOC_REQBUFS ends a stream as well.
        ended = takeEndedLocked();
    }
    tellEnded(ended);
    return result;
}

// The first switch holds what the video and metadata nodes answer alike; requests that reach the
// second are for the video node.
int FakeBrio::ioctlLocked(int fd, unsigned long request, void* argument) {
    const bool video = !options_.metadata;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& capability = as<v4l2_capability>(argument);
            std::memset(&capability, 0, sizeof capability);
            copyName(capability.driver, sizeof capability.driver, "uvcvideo");
            copyName(capability.card, sizeof capability.card, "Logitech BRIO");
            copyName(capability.bus_info, sizeof capability.bus_info, "usb-0000:00:14.0-2");
            // The version packs major, minor and patch as bytes, here 6.1.0.
            capability.version = (6u << 16) | (1u << 8);
            // device_caps describes this node, while capabilities covers the whole device and so
            // names both video and metadata capture.
            capability.device_caps = (video ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) |
                                     V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
            capability.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                                      V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT |
                                      V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUMINPUT: {
            auto& input = as<v4l2_input>(argument);
            if (input.index != 0) {
                return fail(EINVAL);
            }
            // Saved because clearing the structure would wipe the index the caller sent.
            const uint32_t index = input.index;
            std::memset(&input, 0, sizeof input);
            input.index = index;
            copyName(input.name, sizeof input.name, "Camera 1");
            input.type = V4L2_INPUT_TYPE_CAMERA;
            return 0;
        }
        case VIDIOC_G_INPUT:
            as<int>(argument) = 0;
            return 0;
        case VIDIOC_S_INPUT:
            return as<int>(argument) == 0 ? 0 : fail(EINVAL);
        default:
            break;
    }
    if (!video) {
        // A metadata node knows VIDIOC_ENUM_FMT but has no format to list; other requests are
        // unknown to it.
        return fail(request == VIDIOC_ENUM_FMT ? EINVAL : ENOTTY);
    }
    switch (request) {
        case VIDIOC_ENUM_FMT: {
            auto& description = as<v4l2_fmtdesc>(argument);
            // EINVAL past the last index is how a caller's enumeration loop learns that the list
            // has ended.
            if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                description.index >= formats_.size()) {
                return fail(EINVAL);
            }
            const uint32_t index = description.index;
            std::memset(&description, 0, sizeof description);
            description.index = index;
            description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            description.pixelformat = formats_[index].pixelFormat;
            const bool mjpeg = description.pixelformat == V4L2_PIX_FMT_MJPEG;
            description.flags = mjpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
            copyName(description.description, sizeof description.description,
                     descriptionOf(description.pixelformat));
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto& size = as<v4l2_frmsizeenum>(argument);
            auto format = std::find_if(formats_.begin(), formats_.end(), [&](const auto& known) {
                return known.pixelFormat == size.pixel_format;
            });
            if (format == formats_.end() || size.index >= format->sizes.size()) {
                return fail(EINVAL);
            }
            size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size.discrete.width = format->sizes[size.index].width;
            size.discrete.height = format->sizes[size.index].height;
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto& interval = as<v4l2_frmivalenum>(argument);
            auto format = std::find_if(formats_.begin(), formats_.end(), [&](const auto& known) {
                return known.pixelFormat == interval.pixel_format;
            });
            if (format == formats_.end()) {
                return fail(EINVAL);
            }
            // Rates are listed for exact sizes; there is no nearest match as in VIDIOC_S_FMT.
            auto size =
                std::find_if(format->sizes.begin(), format->sizes.end(), [&](const auto& known) {
                    return known.width == interval.width && known.height == interval.height;
                });
            if (size == format->sizes.end() || interval.index >= size->intervals.size()) {
                return fail(EINVAL);
            }
            const auto& known = size->intervals[interval.index];
            // The numerators are compared too, so ends of 1/30 and 2/60 count as a range although
            // they are the same rate.
            if (sameFraction(known.minimum, known.maximum) &&
                known.minimum.numerator == known.maximum.numerator) {
                interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval.discrete = known.minimum;
            } else {
                interval.type = V4L2_FRMIVAL_TYPE_STEPWISE;
                interval.stepwise.min = known.minimum;
                interval.stepwise.max = known.maximum;
                interval.stepwise.step = known.minimum;
            }
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto& format = as<v4l2_format>(argument);
            if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return fail(EINVAL);
            }
            format.fmt.pix = formatOfLocked();
            return 0;
        }
        case VIDIOC_TRY_FMT:
        case VIDIOC_S_FMT: {
            auto& format = as<v4l2_format>(argument);
            if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || formats_.empty()) {
                return fail(EINVAL);
            }
            const bool set = request == VIDIOC_S_FMT;
            // Buffer sizes come from the format, so it cannot change while buffers exist.
            // VIDIOC_TRY_FMT changes nothing and is let through.
            if (set && (heldElsewhere_ || streaming_ || !buffers_.empty())) {
                return fail(EBUSY);
            }
            auto chosen = std::find_if(formats_.begin(), formats_.end(), [&](const auto& known) {
                return known.pixelFormat == format.fmt.pix.pixelformat;
            });
            // An unknown pixel format is replaced by the first one instead of refused; the caller
            // sees in the answer what it got.
            if (chosen == formats_.end()) {
                chosen = formats_.begin();
            }
            if (chosen->sizes.empty()) {
                return fail(EINVAL);
            }
            // Adds the differences in width and height, signed so that they cannot wrap. Asked for
            // 1300 x 700, 1280 x 720 is 20 + 20 = 40 away and 1920 x 1080 is 620 + 380 = 1000. On
            // a tie the size listed first wins.
            const auto distance = [&](const V4l2FrameSize& size) {
                return std::abs(int64_t{size.width} - int64_t{format.fmt.pix.width}) +
                       std::abs(int64_t{size.height} - int64_t{format.fmt.pix.height});
            };
            const auto size = std::min_element(
                chosen->sizes.begin(), chosen->sizes.end(),
                [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
            // The choice is put into the members so that formatOfLocked() can describe it;
            // VIDIOC_TRY_FMT puts these three back afterwards.
            const uint32_t previous[3] = {pixelFormat_, width_, height_};
            pixelFormat_ = chosen->pixelFormat;
            width_ = size->width;
            height_ = size->height;
            format.fmt.pix = formatOfLocked();
            if (set) {
                // Setting a format also returns the rate to the first one listed for the size, so
                // a caller sets its rate afterwards. The canvas and encoders of the old size are
                // dropped, while the flat JPEGs stay because their key includes size and colour.
                ++formatSettings_;
                resetIntervalLocked();
                canvas_.reset();
                cardJpegs_.clear();
            } else {
                pixelFormat_ = previous[0];
                width_ = previous[1];
                height_ = previous[2];
            }
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto& parameters = as<v4l2_streamparm>(argument);
            if (parameters.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return fail(EINVAL);
            }
            if (request == VIDIOC_S_PARM) {
                const auto* size = sizeLocked();
                const uint32_t wanted = UvcFraction::unitsOf(parameters.parm.capture.timeperframe);
                // A wanted interval of 0, or a size with no rates, leaves the current rate as it
                // is.
                if (size != nullptr && !size->intervals.empty() && wanted > 0) {
                    const auto off = [&](const V4l2FrameInterval& interval) {
                        // Nearness is measured on the frame's duration, not on frames per second.
                        return std::abs(int64_t{UvcFraction::unitsOf(interval.minimum)} - wanted);
                    };
                    interval_ = std::min_element(
                                    size->intervals.begin(), size->intervals.end(),
                                    [&](const auto& a, const auto& b) { return off(a) < off(b); })
                                    ->minimum;
                }
            }
            // Both requests answer with the interval now in force, so a caller that asked for
            // another rate sees what was chosen.
            std::memset(&parameters.parm, 0, sizeof parameters.parm);
            parameters.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            parameters.parm.capture.timeperframe = interval_;
            return 0;
        }
        case VIDIOC_REQBUFS:
            return requestBuffersLocked(fd, as<v4l2_requestbuffers>(argument));
        case VIDIOC_QUERYBUF: {
            auto& buffer = as<v4l2_buffer>(argument);
            if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.index >= buffers_.size()) {
                return fail(EINVAL);
            }
            const auto& known = buffers_[buffer.index];
            placeLocked(known, buffer);
            // Any descriptor may query a buffer, and the flags tell whether it is waiting to be
            // filled.
            buffer.flags =
                V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | (known.queued ? V4L2_BUF_FLAG_QUEUED : 0);
            buffer.bytesused = known.bytesUsed;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto& buffer = as<v4l2_buffer>(argument);
            // Refuses a descriptor that does not own the buffers, a memory kind other than the one
            // requested, and a buffer queued twice.
            if (fd != owner_ || buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                buffer.memory != memoryKind_ || buffer.index >= buffers_.size() ||
                buffers_[buffer.index].queued) {
                return fail(EINVAL);
            }
            if (memoryKind_ == V4L2_MEMORY_USERPTR) {
                // A driver takes the caller's memory only where a whole frame fits.
                if (buffer.m.userptr == 0 || buffer.length < formatOfLocked().sizeimage) {
                    return fail(EINVAL);
                }
                auto& known = buffers_[buffer.index];
                // Written to later, in dequeueLocked(), so the caller's memory must stay valid
                // until the buffer comes back.
                known.user = reinterpret_cast<uint8_t*>(buffer.m.userptr);
                known.userLength = buffer.length;
                // The caller's memory may hold anything by now, or be other memory: the card is
                // painted whole into it, not only where it changed.
                bufferCards_[buffer.index] = TestCard{};
            }
            buffers_[buffer.index].queued = true;
            buffer.flags |= V4L2_BUF_FLAG_QUEUED;
            // A thread waiting in poll() or VIDIOC_DQBUF may have lacked nothing but a free
            // buffer.
            changed_.notify_all();
            return 0;
        }
        case VIDIOC_DQBUF:
            if (fd != owner_) {
                return fail(EINVAL);
            }
            return dequeueLocked(as<v4l2_buffer>(argument));
        case VIDIOC_STREAMON:
            // Buffers must exist but need not be queued yet; frames come once one is.
            if (fd != owner_ || buffers_.empty()) {
                return fail(EINVAL);
            }
            // Starting a running stream again succeeds and leaves its clock, numbers and report
            // alone.
            if (!streaming_) {
                streaming_ = true;
                // Due times and timestamps are counted from this moment.
                streamStart_ = options_.clock();
                // 0 stands for no frame yet; the first one delivered is number 1 or later.
                sequence_ = 0;
                gap_ = 0;
                report_ = Report{pixelFormat_, width_, height_, 0, 0, {}};
                reportPending_ = true;
                // The third text line of the card, such as "1280x720 NV12".
                mode_ = std::to_string(width_) + "x" + std::to_string(height_) + " " +
                        fourCCText(pixelFormat_);
            }
            return 0;
        case VIDIOC_STREAMOFF:
            // Without an owner there is nothing to stop, and the call succeeds.
            if (owner_ != -1 && fd != owner_) {
                return fail(EBUSY);
            }
            streaming_ = false;
            // The caller takes its buffers back unfilled and has to queue them again before the
            // next stream can deliver.
            for (auto& buffer : buffers_) {
                buffer.queued = false;
            }
            changed_.notify_all();
            return 0;
        default:
            return fail(ENOTTY);
    }
}

int FakeBrio::requestBuffersLocked(int fd, v4l2_requestbuffers& request) {
    if (request.type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
        (request.memory != V4L2_MEMORY_MMAP && request.memory != V4L2_MEMORY_USERPTR)) {
        return fail(EINVAL);
    }
    // Buffers have one owner at a time, and heldElsewhere_ stands in for another program's claim.
    if (heldElsewhere_ || (owner_ != -1 && owner_ != fd)) {
        return fail(EBUSY);
    }
    // A count of 0 frees the buffers and ends a running stream, whose report line ioctl() then
    // picks up.
    if (request.count == 0) {
        streaming_ = false;
        freeBuffersLocked();
        changed_.notify_all();
        return 0;
    }
    // Existing buffers have to be freed with a count of 0 before new ones can be requested.
    if (streaming_ || !buffers_.empty()) {
        return fail(EBUSY);
    }
    const uint32_t count = std::min(request.count, maxBuffers);
    const auto format = formatOfLocked();
    // An NV12 frame of 1,382,400 bytes takes 337.5 pages and is rounded up to 338, or 1,384,448
    // bytes.
    bufferSize_ = (std::size_t{format.sizeimage} + pageSize - 1) / pageSize * pageSize;
    if (request.memory == V4L2_MEMORY_MMAP) {
        memorySize_ = bufferSize_ * count;
        // The file behind the caller's descriptor is the buffer memory: sized here and mapped
        // shared, it shows the caller the same bytes at the offsets handed out. A failure returns
        // before owner_ and buffers_ change, so the request can be repeated.
        if (::ftruncate(fd, static_cast<off_t>(memorySize_)) != 0) {
            return fail(ENOMEM);
        }
        void* memory = ::mmap(nullptr, memorySize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            return fail(ENOMEM);
        }
        memory_ = static_cast<uint8_t*>(memory);
    }
    memoryKind_ = request.memory;
    owner_ = fd;
    for (uint32_t index = 0; index < count; ++index) {
        Buffer buffer;
        // Buffers lie end to end in the file, so the offset is the index times the rounded size.
        // The caller's own memory has no offset.
        buffer.offset = memoryKind_ == V4L2_MEMORY_MMAP ? bufferSize_ * index : 0;
        // Until the caller queues its own memory, a driver says how much one frame needs.
        buffer.userLength = format.sizeimage;
        buffers_.push_back(buffer);
    }
    // Each buffer needs a card of its own, because it still holds the frame last painted there,
    // which is often not the previous one.
    bufferCards_.assign(count, TestCard{});
    // Tells the caller how many buffers it really got, which may be fewer than it asked for.
    request.count = count;
    request.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR;
    return 0;
}

// Leaves streaming_ alone, so closed() and requestBuffersLocked() clear it first. With the
// caller's own memory there is no mapping to undo. Clearing the owner lets another descriptor
// request buffers.
void FakeBrio::freeBuffersLocked() {
    if (memory_ != nullptr) {
        ::munmap(memory_, memorySize_);
    }
    memory_ = nullptr;
    memorySize_ = 0;
    buffers_.clear();
    bufferCards_.clear();
    owner_ = -1;
}

std::chrono::nanoseconds FakeBrio::nextDueLocked() const {
    // Counted from the stream's start, not from the last frame, so delays do not add up. After
    // frame 4 with no gap, the next is due five periods in; a gap of 2 makes it seven.
    return streamStart_ + periodOf(interval_) * static_cast<int64_t>(sequence_ + 1 + gap_);
}

// Three things must hold together: the stream runs, the next frame's time has come, and a buffer
// is waiting for it.
bool FakeBrio::frameReadyLocked() const {
    return streaming_ && options_.clock() >= nextDueLocked() &&
           std::any_of(buffers_.begin(), buffers_.end(),
                       [](const Buffer& buffer) { return buffer.queued; });
}

int FakeBrio::dequeueLocked(v4l2_buffer& buffer) {
    if (!streaming_) {
        return fail(EINVAL);
    }
    // The exchange clears the planned error, so it is returned once and the next call goes on as
    // usual.
    if (dequeueError_ != 0) {
        return fail(std::exchange(dequeueError_, 0));
    }
    // Waiting lets go of the mutex, so another thread can queue a buffer, stop the stream or
    // unplug the camera; the conditions are therefore tested again on each round. Without realTime
    // the call does not wait.
    while (options_.realTime && streaming_ && !unplugged_ && !frameReadyLocked()) {
        const auto wait = nextDueLocked() - options_.clock();
        // When a frame is due but no buffer is queued, the wait would be negative; the floor of
        // 100 microseconds keeps the loop from spinning.
        changed_.wait_for(mutex_, std::max(wait, std::chrono::nanoseconds{100'000}));
    }
    if (unplugged_) {
        return fail(ENODEV);
    }
    // Also the answer when the stream was stopped during the wait.
    if (!frameReadyLocked()) {
        return fail(EAGAIN);
    }
    // Takes the queued buffer with the lowest index, whatever order they were queued in.
    auto queued = std::find_if(buffers_.begin(), buffers_.end(),
                               [](const Buffer& known) { return known.queued; });
    // Frames the caller was too slow for are lost, as a camera's are: the newest due one comes.
    const auto period = periodOf(interval_);
    const auto elapsed = options_.clock() - streamStart_;
    const uint64_t previous = sequence_;
    // If frame 4 was the last and 10.5 periods have passed, this gives max(5, 10) = 10, and frames
    // 5 to 9 count as lost. A planned gap raises the lower bound, so its frames are skipped even
    // for a fast caller.
    sequence_ = std::max<uint64_t>(sequence_ + 1 + gap_, static_cast<uint64_t>(elapsed / period));
    gap_ = 0;
    // Frames that passed before the first delivery are not counted as lost.
    if (report_.delivered > 0) {
        report_.lost += sequence_ - previous - 1;
    }
    // The stamp is the time the frame was due, not the time it was fetched, so a late caller still
    // sees evenly spaced frames.
    const auto stamp = streamStart_ + period * static_cast<int64_t>(sequence_);
    queued->queued = false;
    std::optional<FrameDamage> damage;
    if (options_.damage) {
        // Indexed by deliveries, not by sequence number, so a slow caller gets its damage at the
        // same places in what it receives.
        damage = options_.damage->damageOf(report_.delivered);
        // Damage that works on JPEG data has no meaning for a raw frame; it is dropped here,
        // before the report counts it.
        if (damage && needsJpeg(*damage) && pixelFormat_ != V4L2_PIX_FMT_MJPEG) {
            damage.reset();
        }
    }
    uint32_t flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_DONE;
    // Read before fillLocked(), which uses up one of the count.
    const bool corrupt = corruptCount_ > 0;
    flags |= fillLocked(*queued, damage, stamp);
    // A raw frame has no syntax to break, so the flag is what marks it as corrupt. An MJPEG frame
    // carries unreadable bytes instead, without the flag.
    if (corrupt && pixelFormat_ != V4L2_PIX_FMT_MJPEG) {
        flags |= V4L2_BUF_FLAG_ERROR;
    }
    if (damage) {
        ++report_.damaged[*damage];
        if (*damage == FrameDamage::sequenceGap) {
            // This frame is whole; the camera loses the ones after it.
            gap_ = gapFrames;
        }
    }
    // report_.delivered starts again with each stream, while produced_ runs on across streams.
    ++report_.delivered;
    ++produced_;
    const uint32_t index = static_cast<uint32_t>(queued - buffers_.begin());
    // Clears whatever the caller left in the structure; the index was worked out above and does
    // not come from it.
    std::memset(&buffer, 0, sizeof buffer);
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    placeLocked(*queued, buffer);
    buffer.bytesused = queued->bytesUsed;
    buffer.flags = flags;
    buffer.field = V4L2_FIELD_NONE;
    buffer.sequence = static_cast<uint32_t>(sequence_);
    buffer.timestamp.tv_sec = static_cast<time_t>(stamp.count() / 1'000'000'000);
    // The part below a second, in microseconds: 12,345,678,901 ns gives 12 s and 345,678 us.
    buffer.timestamp.tv_usec = static_cast<suseconds_t>(stamp.count() % 1'000'000'000 / 1000);
    return 0;
}

uint8_t* FakeBrio::dataOfLocked(const Buffer& buffer) const {
    // The caller's own memory is used directly; mapped buffers are found by their offset in the
    // shared mapping.
    return memoryKind_ == V4L2_MEMORY_USERPTR ? buffer.user : memory_ + buffer.offset;
}

std::size_t FakeBrio::capacityOfLocked(const Buffer& buffer) const {
    return memoryKind_ == V4L2_MEMORY_USERPTR ? buffer.userLength : bufferSize_;
}

// The pointer and the offset share a union, so just the one that fits the memory kind is written.
void FakeBrio::placeLocked(const Buffer& known, v4l2_buffer& buffer) const {
    buffer.memory = memoryKind_;
    buffer.length = static_cast<uint32_t>(capacityOfLocked(known));
    if (memoryKind_ == V4L2_MEMORY_USERPTR) {
        buffer.m.userptr = reinterpret_cast<unsigned long>(known.user);
    } else {
        buffer.m.offset = static_cast<uint32_t>(known.offset);
    }
}

// Paints or encodes the frame, then applies what changes its length. Returns the extra buffer
// flags for dequeueLocked() to add.
uint32_t FakeBrio::fillLocked(Buffer& buffer, std::optional<FrameDamage> damage,
                              std::chrono::nanoseconds stamp) {
    uint8_t* data = dataOfLocked(buffer);
    const std::size_t full = frameBytes(pixelFormat_, width_, height_);
    const bool corrupt = corruptCount_ > 0;
    // Corrupt frames go before short ones: with two corrupt and one short frame planned, the third
    // is the short one. A truncated raw frame is cut by its length alone, while a truncated JPEG
    // goes through JpegDamage.
    const bool cut = (!corrupt && shortCount_ > 0) ||
                     (damage == FrameDamage::truncated && pixelFormat_ != V4L2_PIX_FMT_MJPEG);
    if (corrupt) {
        --corruptCount_;
    } else if (shortCount_ > 0) {
        --shortCount_;
    }
    const TestCardCaption caption{sequence_, stamp, mode_};
    switch (pixelFormat_) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_NV12:
        case V4L2_PIX_FMT_GREY:
            paintLocked(buffer, caption);
            buffer.bytesUsed = static_cast<uint32_t>(full);
            break;
        case V4L2_PIX_FMT_MJPEG: {
            if (corrupt) {
                // Bytes that are no JPEG at all, of a plausible length.
                const std::size_t length = std::min<std::size_t>(full, 4096);
                for (std::size_t at = 0; at < length; ++at) {
                    // The mask keeps each byte below 0x80, so the 0xFF that opens a JPEG marker
                    // cannot occur.
                    data[at] = static_cast<uint8_t>((at * 131 + 7) & 0x7F);
                }
                buffer.bytesUsed = static_cast<uint32_t>(length);
                return 0;
            }
            std::span<const uint8_t> jpeg;
            // Declared out here because jpeg may point into it until the copy below.
            std::vector<uint8_t> damaged;
            if (damage == FrameDamage::otherSize) {
                // Half the size, as a camera's other stream would be; never the format's own.
                const uint32_t width = std::max<uint32_t>(16, width_ / 2 / 16 * 16);
                // Rounded down to whole units of 16 x 8 pixels, as 4:2:2 JPEG uses: 1920 x 1080
                // gives 960 x 536.
                const uint32_t height = std::max<uint32_t>(8, height_ / 2 / 8 * 8);
                jpeg = jpegLocked(width, height, false, caption);
            } else if (damage == FrameDamage::subsamplingChange) {
                jpeg = jpegLocked(width_, height_, true, caption);
            } else {
                jpeg = jpegLocked(width_, height_, false, caption);
                if (damage && (needsJpeg(*damage) || *damage == FrameDamage::truncated)) {
                    damaged = JpegDamage::apply(*damage, jpeg, sequence_);
                    jpeg = damaged;
                }
            }
            // A JPEG larger than the buffer is cut to fit, so the copy cannot run past the end.
            const std::size_t length = std::min(jpeg.size(), capacityOfLocked(buffer));
            std::memcpy(data, jpeg.data(), length);
            buffer.bytesUsed = static_cast<uint32_t>(length);
            break;
        }
        default:
            buffer.bytesUsed = 0;
            break;
    }
    if (cut) {
        buffer.bytesUsed /= 2;
    }
    // Comes last, so it wins over any length set before.
    if (damage == FrameDamage::emptyPayload) {
        buffer.bytesUsed = 0;
    }
    return damage == FrameDamage::errorFlag ? V4L2_BUF_FLAG_ERROR : 0;
}

// A flat picture is written in full each time. The card is painted straight into NV12 buffers,
// while the other formats copy or convert it from a canvas the buffers share.
void FakeBrio::paintLocked(Buffer& buffer, const TestCardCaption& caption) {
    uint8_t* data = dataOfLocked(buffer);
    const std::size_t full = frameBytes(pixelFormat_, width_, height_);
    const std::size_t luma = std::size_t{width_} * height_;
    const std::size_t chromaWidth = (width_ + 1) / 2;
    const std::size_t chromaHeight = (height_ + 1) / 2;
    if (picture_ == Picture::flat) {
        const auto [y, cb, cr] = std::tuple{colour_[0], colour_[1], colour_[2]};
        // YUYV holds two pixels in four bytes, which share one Cb and one Cr.
        if (pixelFormat_ == V4L2_PIX_FMT_YUYV) {
            for (std::size_t at = 0; at + 4 <= full; at += 4) {
                data[at] = y;
                data[at + 1] = cb;
                data[at + 2] = y;
                data[at + 3] = cr;
            }
            return;
        }
        // For greyscale the frame ends with the luma, so the chroma loop below does not run.
        std::memset(data, y, std::min(luma, full));
        for (std::size_t at = luma; at + 2 <= full; at += 2) {
            data[at] = cb;
            data[at + 1] = cr;
        }
        return;
    }
    if (pixelFormat_ == V4L2_PIX_FMT_NV12) {
        // The position in buffers_ picks the card, so buffer must be an element of that vector and
        // not a copy.
        const std::size_t index = static_cast<std::size_t>(&buffer - buffers_.data());
        bufferCards_[index].paint({data, width_, data + luma, chromaWidth * 2, width_, height_},
                                  caption);
        return;
    }
    const Nv12Planes& card = canvasLocked().paint(caption);
    if (pixelFormat_ == V4L2_PIX_FMT_GREY) {
        std::memcpy(data, card.luma, luma);
        return;
    }
    // libyuv's converter wants Cb and Cr in separate planes, so both are split into the halves of
    // one scratch vector, which keeps its memory from frame to frame.
    splitChroma_.resize(2 * chromaWidth * chromaHeight);
    uint8_t* blue = splitChroma_.data();
    uint8_t* red = blue + chromaWidth * chromaHeight;
    const int width = static_cast<int>(width_);
    const int height = static_cast<int>(height_);
    const int chromaStride = static_cast<int>(chromaWidth);
    libyuv::SplitUVPlane(card.chroma, static_cast<int>(card.chromaStride), blue, chromaStride, red,
                         chromaStride, chromaStride, static_cast<int>(chromaHeight));
    libyuv::I420ToYUY2(card.luma, static_cast<int>(card.lumaStride), blue, chromaStride, red,
                       chromaStride, data, width * 2, width, height);
}

CardCanvas& FakeBrio::canvasLocked() {
    // Made on first use and again when the size changes; a kept canvas repaints just what differs
    // from the last frame.
    if (!canvas_ || canvas_->planes().width != width_ || canvas_->planes().height != height_) {
        canvas_ = std::make_unique<CardCanvas>(width_, height_);
    }
    return *canvas_;
}

// The span owns nothing, so fillLocked() copies the bytes before it returns.
std::span<const uint8_t> FakeBrio::jpegLocked(uint32_t width, uint32_t height, bool subsampled,
                                              const TestCardCaption& caption) {
    if (picture_ == Picture::flat) {
        return flatJpegLocked(width, height, subsampled);
    }
    // Canvas and encoder are made for one size and sampling, so each combination keeps its own
    // pair. A frame damaged by another size then leaves the normal pair in place.
    auto& card = cardJpegs_[{width, height, subsampled}];
    if (!card) {
        card = std::make_unique<CardJpeg>(
            width, height,
            subsampled ? JpegTileEncoder::Sampling::yuv420 : JpegTileEncoder::Sampling::yuv422,
            jpegQuality);
    }
    return card->encoder.encode(card->canvas.paint(caption));
}

const std::vector<uint8_t>& FakeBrio::flatJpegLocked(uint32_t width, uint32_t height,
                                                     bool subsampled) {
    // Packs the three values into one key: 16, 128, 128 becomes 0x108080. A new colour thus gets a
    // new JPEG, and an earlier one is found again.
    const uint32_t colour = (uint32_t{colour_[0]} << 16) | (uint32_t{colour_[1]} << 8) | colour_[2];
    auto& jpeg = jpegs_[{width, height, subsampled, colour}];
    // An empty entry is either new or left by a failed encoding, which is then tried again.
    if (!jpeg.empty()) {
        return jpeg;
    }
    const std::size_t chromaWidth = (width + 1) / 2;
    // 4:2:0 halves the chroma rows, 4:2:2 keeps them all; both halve the columns.
    const std::size_t chromaHeight = subsampled ? (height + 1) / 2 : height;
    std::vector<uint8_t> luma(std::size_t{width} * height, colour_[0]);
    std::vector<uint8_t> blue(chromaWidth * chromaHeight, colour_[1]);
    std::vector<uint8_t> red(chromaWidth * chromaHeight, colour_[2]);
    const unsigned char* planes[3] = {luma.data(), blue.data(), red.data()};
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    tjhandle handle = tjInitCompress();
    const bool done =
        handle != nullptr &&
        tjCompressFromYUVPlanes(handle, planes, static_cast<int>(width), nullptr,
                                static_cast<int>(height), subsampled ? TJSAMP_420 : TJSAMP_422,
                                &encoded, &encodedSize, jpegQuality, 0) == 0;
    // After a failure the range is empty, and the caller gets a JPEG of no bytes.
    jpeg.assign(encoded, encoded + (done ? encodedSize : 0));
    tjFree(encoded);
    if (handle != nullptr) {
        tjDestroy(handle);
    }
    return jpeg;
}

// Mirrors poll() on a video node: the events asked for when a frame is ready, 0 on timeout, and an
// error when no stream runs. A negative timeout waits without limit.
short FakeBrio::poll(int, short events, int timeoutMilliseconds) {
    dispatch::MutexLock lock{mutex_};
    const auto deadline = options_.clock() + std::chrono::milliseconds(timeoutMilliseconds);
    while (true) {
        if (unplugged_) {
            return POLLERR | POLLHUP;
        }
        if (!streaming_) {
            return POLLERR;
        }
        if (frameReadyLocked()) {
            return static_cast<short>(events & (POLLIN | POLLRDNORM));
        }
        // Without real time nothing is gained by waiting, so the call answers at once.
        if (!options_.realTime) {
            return 0;
        }
        const auto now = options_.clock();
        if (timeoutMilliseconds >= 0 && now >= deadline) {
            return 0;
        }
        // Sleeps until the next frame is due or the deadline, whichever is first; a notification
        // ends the sleep early.
        auto wait = nextDueLocked() - now;
        if (timeoutMilliseconds >= 0) {
            wait = std::min(wait, deadline - now);
        }
        // The floor stops a busy loop while a frame is due and no buffer is queued.
        changed_.wait_for(mutex_, std::max(wait, std::chrono::nanoseconds{100'000}));
    }
}

// Null when the current format and size are not listed. The pointer leads into formats_ and is
// good until that list is replaced.
const V4l2FrameSize* FakeBrio::sizeLocked() const {
    for (const auto& format : formats_) {
        if (format.pixelFormat != pixelFormat_) {
            continue;
        }
        for (const auto& size : format.sizes) {
            if (size.width == width_ && size.height == height_) {
                return &size;
            }
        }
    }
    return nullptr;
}

void FakeBrio::resetIntervalLocked() {
    const auto* size = sizeLocked();
    // Falls back to the first size of the first format when the current one is not offered, so a
    // new list moves the camera to a mode it has.
    if (size == nullptr && !formats_.empty() && !formats_.front().sizes.empty()) {
        pixelFormat_ = formats_.front().pixelFormat;
        width_ = formats_.front().sizes.front().width;
        height_ = formats_.front().sizes.front().height;
        size = sizeLocked();
    }
    // A size without rates leaves the previous interval in force.
    if (size != nullptr && !size->intervals.empty()) {
        interval_ = size->intervals.front().minimum;
    }
}

v4l2_pix_format FakeBrio::formatOfLocked() const {
    v4l2_pix_format format{};
    format.width = width_;
    format.height = height_;
    format.pixelformat = pixelFormat_;
    format.field = V4L2_FIELD_NONE;
    // A compressed frame has no fixed row length and reports 0; YUYV at a width of 1280 has rows
    // of 2560 bytes.
    format.bytesperline = pixelFormat_ == V4L2_PIX_FMT_YUYV ? width_ * 2
                          : pixelFormat_ == V4L2_PIX_FMT_NV12 || pixelFormat_ == V4L2_PIX_FMT_GREY
                              ? width_
                              : 0;
    format.sizeimage = static_cast<uint32_t>(frameBytes(pixelFormat_, width_, height_));
    format.colorspace = V4L2_COLORSPACE_SRGB;
    return format;
}

void FakeBrio::setFormats(std::vector<V4l2PixelFormat> formats) {
    dispatch::MutexLock lock{mutex_};
    formats_ = std::move(formats);
    // Keeps the current size if the new list still has it, but takes that size's first rate.
    resetIntervalLocked();
}

void FakeBrio::unplug() {
    dispatch::MutexLock lock{mutex_};
    unplugged_ = true;
    // Wakes threads waiting in poll() or VIDIOC_DQBUF, which then report the loss instead of
    // sleeping on.
    changed_.notify_all();
}

bool FakeBrio::isUnplugged() const {
    dispatch::MutexLock lock{mutex_};
    return unplugged_;
}

void FakeBrio::setHeldElsewhere(bool held) {
    dispatch::MutexLock lock{mutex_};
    heldElsewhere_ = held;
}

void FakeBrio::corruptFrames(uint64_t count) {
    dispatch::MutexLock lock{mutex_};
    // Calls add up: two calls with 3 corrupt the next six frames.
    corruptCount_ += count;
}

void FakeBrio::shortenFrames(uint64_t count) {
    dispatch::MutexLock lock{mutex_};
    shortCount_ += count;
}

void FakeBrio::failNextDequeue(int error) {
    dispatch::MutexLock lock{mutex_};
    // Returned by the next VIDIOC_DQBUF on a running stream, without using up a frame or a buffer.
    // A second call replaces the first, and 0 takes the error back.
    dequeueError_ = error;
}

void FakeBrio::setColour(uint8_t y, uint8_t cb, uint8_t cr) {
    dispatch::MutexLock lock{mutex_};
    // Choosing a colour also switches from the card to the flat picture, starting with the next
    // frame filled.
    picture_ = Picture::flat;
    colour_[0] = y;
    colour_[1] = cb;
    colour_[2] = cr;
}

bool FakeBrio::isStreaming() const {
    dispatch::MutexLock lock{mutex_};
    return streaming_;
}

uint64_t FakeBrio::framesProduced() const {
    dispatch::MutexLock lock{mutex_};
    return produced_;
}

int FakeBrio::formatSettings() const {
    dispatch::MutexLock lock{mutex_};
    return formatSettings_;
}

v4l2_pix_format FakeBrio::currentFormat() const {
    dispatch::MutexLock lock{mutex_};
    return formatOfLocked();
}

v4l2_fract FakeBrio::currentInterval() const {
    dispatch::MutexLock lock{mutex_};
    return interval_;
}

std::size_t FakeBrio::buffersAllocated() const {
    dispatch::MutexLock lock{mutex_};
    return buffers_.size();
}

FakeBrio::Report FakeBrio::report() const {
    dispatch::MutexLock lock{mutex_};
    // A copy, which stays readable after the stream ends; the counts last until the next stream
    // starts.
    return report_;
}

uint64_t FakeBrio::Report::damagedOf(FrameDamage kind) const {
    // A kind that has not occurred has no entry and counts as 0.
    const auto found = damaged.find(kind);
    return found == damaged.end() ? 0 : found->second;
}

std::string FakeBrio::Report::line() const {
    char head[128];
    std::snprintf(head, sizeof head, "fake BRIO stream end: %ux%u %s delivered=%llu lost=%llu",
                  width, height, fourCCText(pixelFormat).c_str(),
                  static_cast<unsigned long long>(delivered),
                  static_cast<unsigned long long>(lost));
    std::string text = head;
    // Kinds with a count of 0 are written as well, so the line has the same fields in the same
    // order for each stream.
    for (const auto kind : allFrameDamages) {
        text.append(" ").append(nameOf(kind)).append("=").append(std::to_string(damagedOf(kind)));
    }
    return text;
}

}  // namespace av
