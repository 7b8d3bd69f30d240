#pragma once

#include <linux/videodev2.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "platform/av/card/TestCard.h"
#include "platform/av/fake/CardCanvas.h"
#include "platform/av/fake/DamagePlan.h"
#include "platform/av/fake/FrameDamage.h"
#include "platform/av/fake/JpegTileEncoder.h"
#include "platform/av/linux/V4l2Device.h"
#include "platform/dispatch/Mutex.h"

namespace av {

// A Logitech BRIO as its V4L2 capture node answers: the camera's 43 formats with their frame
// intervals as uvcvideo reports them (reduced fractions), format and interval setting as the
// driver does it (nearest size, nearest interval), memory-mapped buffers in the caller's memfd,
// and frames made on a clock of the caller's in YUYV, NV12, greyscale and MJPEG (libjpeg-turbo).
// The frames show the test card with the camera's sequence number in its blocks, so a client's
// picture tells which frame it got; or, for tests that look for a known colour, one flat colour.
// Scripts put the faults of a real camera in: another process holding it, an unplug, damaged and
// short frames, stream errors, any other driver answer. A damage plan damages a share of every
// stream's frames in the ways real cameras do, with real JPEG data, and each stream's end is
// reported with what was damaged and lost.
//
// The same camera serves the tests (behind FakeV4l2Calls, on the test's clock: a frame is due
// when the clock says so, and a wait never blocks) and the LD_PRELOAD library (real time:
// dequeueing a buffer waits for its frame, as a camera's does). Thread-safe.
class FakeBrio {
  public:
    using Clock = std::function<std::chrono::nanoseconds()>;
    enum class Picture { card, flat };

    struct Options {
        Clock clock;
        bool realTime = false;
        // A camera's metadata node instead of its video node.
        bool metadata = false;
        gid_t group = 0;  // owner group of the node
        // What the driver lists instead of the BRIO's formats.
        std::optional<std::vector<V4l2PixelFormat>> formats;
        // The frames each stream damages.
        std::optional<DamagePlan> damage;
        // Told each stream's report when the stream ends.
        std::function<void(const std::string& line)> onStreamEnd;
        // The flat picture is setColour's colour.
        Picture picture = Picture::card;
    };

    // What one stream delivered, from STREAMON to its end: frames handed out, frames the camera
    // lost (skipped sequence numbers, whether the caller was too slow or a gap was planned), and
    // the damage done, by kind.
    struct Report {
        uint32_t pixelFormat = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint64_t delivered = 0;
        uint64_t lost = 0;
        std::map<FrameDamage, uint64_t> damaged;

        uint64_t damagedOf(FrameDamage kind) const;
        // "fake BRIO stream end: 1920x1080 MJPG delivered=600 lost=4 truncated=3 ...", every
        // kind named.
        std::string line() const;
    };

    explicit FakeBrio(Options options);
    ~FakeBrio();

    // The BRIO's formats as the driver lists them.
    static std::vector<V4l2PixelFormat> brioFormats();
    // The formats of a BRIO on a USB 2 port: YUYV and MJPEG only, MJPEG up to 1920 x 1080 at 30 fps
    // and YUYV at the rates a USB 2 isochronous endpoint carries.
    static std::vector<V4l2PixelFormat> brioUsb2Formats();
    // The BRIO's infrared camera for face sign-in: 8-bit greyscale, 340 x 340 at 30 fps.
    static std::vector<V4l2PixelFormat> brioInfraredFormats();

    // The node's side of the calls, by the fd the caller opened (a memfd of the caller's: its
    // buffers live there). Return and errno as the system call's.
    void opened(int fd);
    void closed(int fd);
    int ioctl(int fd, unsigned long request, void* argument);
    // Poll events of the node within the timeout.
    short poll(int fd, short events, int timeoutMilliseconds);
    gid_t group() const { return options_.group; }

    // Scripting.
    void setFormats(std::vector<V4l2PixelFormat> formats);
    // The camera goes away: every later call fails with ENODEV, poll says error and hang-up.
    void unplug();
    bool isUnplugged() const;
    // Another process owns the buffer queue: asking for buffers or a format fails with EBUSY.
    void setHeldElsewhere(bool held);
    // The next `count` frames: damaged (MJPEG garbage, other formats flagged as errors), or cut
    // to half their bytes.
    void corruptFrames(uint64_t count);
    void shortenFrames(uint64_t count);
    // The next dequeue fails with this errno (once).
    void failNextDequeue(int error);
    // From the next frame on, the picture is this one colour.
    void setColour(uint8_t y, uint8_t cb, uint8_t cr);

    // Observation.
    bool isStreaming() const;
    uint64_t framesProduced() const;
    int formatSettings() const;  // successful S_FMT calls
    v4l2_pix_format currentFormat() const;
    v4l2_fract currentInterval() const;
    std::size_t buffersAllocated() const;
    // The stream running now, or the last one.
    Report report() const;

  private:
    static std::vector<V4l2PixelFormat> parseBrioFormats();

    struct Buffer {
        std::size_t offset = 0;
        bool queued = false;
        uint32_t bytesUsed = 0;
        // A user-pointer buffer's memory, as the caller last queued it.
        uint8_t* user = nullptr;
        std::size_t userLength = 0;
    };

    int fail(int error) const;
    int ioctlLocked(int fd, unsigned long request, void* argument) HOLVANE_REQUIRES(mutex_);
    int requestBuffersLocked(int fd, v4l2_requestbuffers& request) HOLVANE_REQUIRES(mutex_);
    int dequeueLocked(v4l2_buffer& buffer) HOLVANE_REQUIRES(mutex_);
    void freeBuffersLocked() HOLVANE_REQUIRES(mutex_);
    const V4l2FrameSize* sizeLocked() const HOLVANE_REQUIRES(mutex_);
    void resetIntervalLocked() HOLVANE_REQUIRES(mutex_);
    v4l2_pix_format formatOfLocked() const HOLVANE_REQUIRES(mutex_);
    std::chrono::nanoseconds nextDueLocked() const HOLVANE_REQUIRES(mutex_);
    bool frameReadyLocked() const HOLVANE_REQUIRES(mutex_);
    // Fills the buffer with the next frame, damaged as planned; the flags the damage adds.
    uint32_t fillLocked(Buffer& buffer, std::optional<FrameDamage> damage,
                        std::chrono::nanoseconds stamp) HOLVANE_REQUIRES(mutex_);
    // Where a buffer's frame goes, and how many bytes fit there.
    uint8_t* dataOfLocked(const Buffer& buffer) const HOLVANE_REQUIRES(mutex_);
    std::size_t capacityOfLocked(const Buffer& buffer) const HOLVANE_REQUIRES(mutex_);
    // Where a buffer's memory is and how much it holds, as a driver tells it.
    void placeLocked(const Buffer& known, v4l2_buffer& buffer) const HOLVANE_REQUIRES(mutex_);
    // The frame's picture in the buffer's memory, uncompressed formats only.
    void paintLocked(Buffer& buffer, const TestCardCaption& caption) HOLVANE_REQUIRES(mutex_);
    std::span<const uint8_t> jpegLocked(uint32_t width, uint32_t height, bool subsampled,
                                        const TestCardCaption& caption) HOLVANE_REQUIRES(mutex_);
    const std::vector<uint8_t>& flatJpegLocked(uint32_t width, uint32_t height, bool subsampled)
        HOLVANE_REQUIRES(mutex_);
    CardCanvas& canvasLocked() HOLVANE_REQUIRES(mutex_);
    // The report of a stream that has ended and not been told yet; empty otherwise.
    std::string takeEndedLocked() HOLVANE_REQUIRES(mutex_);
    // Hands a stream's report to the listener, outside the lock.
    void tellEnded(const std::string& line) const HOLVANE_EXCLUDES(mutex_);

    const Options options_;
    mutable dispatch::Mutex mutex_;
    // Waits on mutex_ itself, so the waiting functions keep holding it for the analysis.
    std::condition_variable_any changed_;
    std::vector<V4l2PixelFormat> formats_ HOLVANE_GUARDED_BY(mutex_);
    uint32_t pixelFormat_ HOLVANE_GUARDED_BY(mutex_) = V4L2_PIX_FMT_YUYV;
    uint32_t width_ HOLVANE_GUARDED_BY(mutex_) = 640;
    uint32_t height_ HOLVANE_GUARDED_BY(mutex_) = 480;
    v4l2_fract interval_ HOLVANE_GUARDED_BY(mutex_) = {1, 30};
    bool unplugged_ HOLVANE_GUARDED_BY(mutex_) = false;
    bool heldElsewhere_ HOLVANE_GUARDED_BY(mutex_) = false;
    uint64_t corruptCount_ HOLVANE_GUARDED_BY(mutex_) = 0;
    uint64_t shortCount_ HOLVANE_GUARDED_BY(mutex_) = 0;
    int dequeueError_ HOLVANE_GUARDED_BY(mutex_) = 0;
    Picture picture_ HOLVANE_GUARDED_BY(mutex_);
    uint8_t colour_[3] HOLVANE_GUARDED_BY(mutex_) = {81, 90, 240};  // red
    std::map<int, bool> fds_ HOLVANE_GUARDED_BY(mutex_);
    int owner_ HOLVANE_GUARDED_BY(mutex_) = -1;
    // How the caller asked for its buffers: mapped from the camera, or its own memory.
    uint32_t memoryKind_ HOLVANE_GUARDED_BY(mutex_) = V4L2_MEMORY_MMAP;
    uint8_t* memory_ HOLVANE_GUARDED_BY(mutex_) = nullptr;
    std::size_t memorySize_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::size_t bufferSize_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::vector<Buffer> buffers_ HOLVANE_GUARDED_BY(mutex_);
    bool streaming_ HOLVANE_GUARDED_BY(mutex_) = false;
    std::chrono::nanoseconds streamStart_ HOLVANE_GUARDED_BY(mutex_) = std::chrono::nanoseconds{0};
    uint64_t sequence_ HOLVANE_GUARDED_BY(mutex_) = 0;
    uint64_t produced_ HOLVANE_GUARDED_BY(mutex_) = 0;
    int formatSettings_ HOLVANE_GUARDED_BY(mutex_) = 0;
    uint64_t gap_ HOLVANE_GUARDED_BY(mutex_) = 0;  // frames the next dequeue skips
    Report report_ HOLVANE_GUARDED_BY(mutex_);
    bool reportPending_ HOLVANE_GUARDED_BY(mutex_) = false;
    // Encoded frames by size, subsampling and colour: a stream encodes each once.
    std::map<std::tuple<uint32_t, uint32_t, bool, uint32_t>, std::vector<uint8_t>> jpegs_
        HOLVANE_GUARDED_BY(mutex_);
    // The card: painted in place in each NV12 buffer (a card remembers what it painted where),
    // on a canvas for the other formats, and encoded tile by tile for MJPEG, by size and
    // subsampling.
    struct CardJpeg {
        CardJpeg(uint32_t width, uint32_t height, JpegTileEncoder::Sampling sampling, int quality)
            : canvas(width, height), encoder(width, height, sampling, quality) {}
        CardCanvas canvas;
        JpegTileEncoder encoder;
    };
    std::vector<TestCard> bufferCards_ HOLVANE_GUARDED_BY(mutex_);
    std::unique_ptr<CardCanvas> canvas_ HOLVANE_GUARDED_BY(mutex_);
    std::map<std::tuple<uint32_t, uint32_t, bool>, std::unique_ptr<CardJpeg>> cardJpegs_
        HOLVANE_GUARDED_BY(mutex_);
    std::vector<uint8_t> splitChroma_ HOLVANE_GUARDED_BY(mutex_);
    std::string mode_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
