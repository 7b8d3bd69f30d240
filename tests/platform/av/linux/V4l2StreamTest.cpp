/*
 * Runs scripted MJPEG buffers through a fake camera and a running capture session, and checks
 * which are delivered, dropped, counted and logged. A test queues a buffer with frame(); the hook
 * installed in SetUp swaps it in for the camera's own, and the outcome lands in the receiver's
 * samples and drops. Delivered images are compared with those of a fresh converter, so state left
 * over from earlier frames shows. Counts run on for the whole session and are read from the line
 * found after stopping it, so closingLine() comes after a test's last frame.
 */
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/av/linux/FrameConverter.h"
#include "platform/av/linux/V4l2CaptureDevice.h"
#include "platform/av/linux/V4l2CaptureSession.h"
#include "platform/av/linux/V4l2Stream.h"
#include "platform/av/linux/V4l2StreamCounts.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/av/linux/StreamTestSupport.h"
#include "tests/support/SimulatedEnvironment.h"
#include "tests/support/v4l2/FakeCameraRig.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t width = 1920;
constexpr uint32_t height = 1080;

// A camera picture with detail in it (so damaged entropy-coded data shows), shifted by `phase` so
// that two pictures differ everywhere.
Bytes jpegPicture(int phase, uint32_t w = width, uint32_t h = height, int sampling = TJSAMP_422) {
    // Three bytes per pixel, multiplied as std::size_t so that the product is not formed in 32
    // bits.
    Bytes rgb(std::size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* pixel = &rgb[(std::size_t{y} * w + x) * 3];
            // The casts wrap modulo 256, which keeps the pattern going across the picture: at x =
            // 300 and phase 0 the red value is 44.
            pixel[0] = static_cast<uint8_t>(x + phase);
            pixel[1] = static_cast<uint8_t>((x * y) / 64 + phase * 3);
            pixel[2] = static_cast<uint8_t>(255 - y + phase);
        }
    }
    // With a null pointer and size 0 the TurboJPEG library allocates the output itself. The bytes
    // are therefore copied into the vector before tjFree releases them.
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjhandle handle = tjInitCompress();
    EXPECT_EQ(tjCompress2(handle, rgb.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGB,
                          &encoded, &size, sampling, 85, 0),
              0);
    Bytes bytes(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(handle);
    return bytes;
}

// Where the marker segment `marker` starts, before the scan; the scan's own header for SOS.
std::size_t segment(const Bytes& jpeg, uint8_t marker) {
    // The walk starts after the two-byte start-of-image marker, which has no length field.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == marker) {
            return at;
        }
        // A segment's length counts its own two bytes but not the marker's two, hence the extra 2:
        // length bytes 00 43 mean 67, so the next marker is 69 bytes on.
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    ADD_FAILURE() << "no marker " << int{marker};
    return 0;
}

// The JPEG with every segment of this marker before the scan left out.
Bytes without(const Bytes& jpeg, uint8_t marker) {
    Bytes kept(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    std::size_t dropped = 0;
    // Stops at the start-of-scan marker (0xDA), because the entropy-coded data behind it is not
    // made of segments with lengths. Everything from there on is copied unchanged after the loop.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] == marker) {
            ++dropped;
        } else {
            kept.insert(kept.end(), jpeg.begin() + at, jpeg.begin() + at + length);
        }
        at += length;
    }
    kept.insert(kept.end(), jpeg.begin() + at, jpeg.end());
    // If nothing was dropped the result would equal the input, and a case built from it would test
    // an undamaged picture.
    EXPECT_GT(dropped, 0u) << "no marker " << int{marker};
    return kept;
}

// What a frame of the script does to the buffer the camera hands over.
struct Scripted {
    // The cases fill this struct by position, as in {after, 0, 3}, so the order of the members
    // matters.
    Bytes payload;
    uint32_t flags = 0;
    // How far the sequence number moves from the previous scripted buffer: 1 means no gap, 3 means
    // two frames went missing in between.
    uint32_t sequenceStep = 1;
};

// The fake BRIO at 1920 × 1080 MJPEG, whose buffers carry what the test scripts in place of the
// camera's own frames, with sequence numbers of the test's.
class V4l2StreamTest : public FakeRigTest {
  protected:
    void SetUp() override {
        brio = rig.addBrio(0);
        // Called with a buffer to be handed over. An empty script returns no replacement and
        // leaves flags and sequence alone; otherwise the front entry is moved out before pop_front
        // destroys it. Flags are added to those already set, and the sequence advances first, so
        // the first scripted buffer carries 1.
        rig.calls->setFrameRewrite([this](v4l2_buffer& buffer) -> std::optional<Bytes> {
            if (script.empty()) {
                return std::nullopt;
            }
            auto next = std::move(script.front());
            script.pop_front();
            buffer.flags |= next.flags;
            sequence += next.sequenceStep;
            buffer.sequence = sequence;
            return std::move(next.payload);
        });
        // The cast gives null if the device found is of another type, which the assertion below
        // catches before the pointer is used.
        device = std::dynamic_pointer_cast<av::V4l2CaptureDevice>(
            rig.system->externalVideoDevices().front());
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->lockForConfiguration().has_value());
        // Picks the format by subtype and size, not by its place in the list, while the
        // configuration lock is held. This happens before the session is wired and started, so the
        // stream starts in the format that the pictures and the closing line assume.
        for (const auto& format : device->formats()) {
            const auto dimensions = format->formatDescription().dimensions();
            if (format->formatDescription().mediaSubType() == cm::fourCC("dmb1") &&
                dimensions.width == static_cast<int32_t>(width) &&
                dimensions.height == static_cast<int32_t>(height)) {
                device->setActiveFormat(format);
            }
        }
        device->unlockForConfiguration();
        session = wire(device);
        session->startRunning();
        ASSERT_TRUE(session->isRunning());
    }

    // The camera hands over one scripted buffer and the stream takes it.
    void frame(Scripted scripted) {
        // Queued first, because the hook takes the entry while the base class's frame() runs.
        script.push_back(std::move(scripted));
        FakeRigTest::frame();
    }

    // The image the stream delivered last is, byte for byte, what a converter that never saw
    // another frame makes of this one.
    void expectDeliveredAsAlone(const Bytes& jpeg, const std::string& what) {
        ASSERT_FALSE(receiver->samples.empty()) << what;
        const auto& delivered = *receiver->samples.back()->imageBuffer();
        auto alone = *cm::PixelBuffer::make(cm::pixelFormat420v, width, height);
        // The converter is a temporary, so no tables or sampling from an earlier picture can
        // influence the reference image.
        ASSERT_TRUE(av::FrameConverter{}.convert(V4L2_PIX_FMT_MJPEG, width, height, 0, jpeg.data(),
                                                 jpeg.size(), *alone))
            << what;
        for (std::size_t plane = 0; plane < cm::PixelBuffer::planeCount; ++plane) {
            // The chroma plane holds interleaved two-byte pairs, one for two pixels across,
            // rounded up: 1920 gives 1920 bytes, and an odd 1921 would give 1922.
            const std::size_t rowBytes = plane == 0 ? width : (width + 1) / 2 * 2;
            std::size_t differing = 0;
            for (std::size_t row = 0; row < alone->heightOfPlane(plane); ++row) {
                // Each row is addressed through its own buffer's stride and compared over the
                // picture bytes alone, since the strides may differ and padding is not part of the
                // image. Adding up differing rows gives one failure per plane instead of one per
                // row.
                differing += std::memcmp(delivered.baseAddressOfPlane(plane) +
                                             row * delivered.bytesPerRowOfPlane(plane),
                                         alone->baseAddressOfPlane(plane) +
                                             row * alone->bytesPerRowOfPlane(plane),
                                         rowBytes) != 0;
            }
            EXPECT_EQ(differing, 0u) << what << ": rows of plane " << plane;
        }
    }

    std::string closingLine() {
        // The session is stopped before the log is searched, and the search runs backwards to find
        // the latest matching line. It also works when the session has already stopped after an
        // error.
        session->stopRunning();
        auto found = std::find_if(rig.log.rbegin(), rig.log.rend(), [](const std::string& line) {
            return line.starts_with("1920x1080 MJPEG: ");
        });
        return found == rig.log.rend() ? std::string{} : *found;
    }

    std::shared_ptr<av::FakeBrio> brio;
    std::shared_ptr<av::V4l2CaptureDevice> device;
    std::shared_ptr<av::CaptureSession> session;
    std::deque<Scripted> script;
    uint32_t sequence = 0;
};

// Each damaged buffer follows the good picture `before`, from which most cases are made, so
// leftovers of that picture could make the damage look whole. The different picture `after` comes
// next and must match exactly.
TEST_F(V4l2StreamTest, EveryKindOfDamageIsDroppedAndCountedAndTheNextGoodFrameIsExact) {
    const Bytes before = jpegPicture(0);
    const Bytes after = jpegPicture(40);
    const std::size_t frameHeader = segment(before, 0xC0);
    const std::size_t scan = segment(before, 0xDA);

    Bytes cut(before.begin(), before.begin() + before.size() / 2);
    // With the end marker restored, looking for that marker is not enough to notice the missing
    // half.
    Bytes cutWithEnd = cut;
    cutWithEnd.insert(cutWithEnd.end(), {0xFF, 0xD9});
    Bytes flipped = before;
    // Starts 64 bytes past the scan marker, beyond the scan's header, and flips a byte every
    // sixteenth of the file. The bound leaves the two bytes of the end marker intact.
    for (std::size_t at = scan + 64; at + 2 < flipped.size(); at += flipped.size() / 16) {
        flipped[at] ^= 0x5A;
    }
    // Luma sampling 2×1 → 2×2: a 4:2:0 header over 4:2:2 data, of the same width.
    Bytes resampled = before;
    // Eleven bytes come before the first component's sampling factors: marker 2, length 2,
    // precision 1, height 2, width 2, component count 1 and component id 1. The assertion proves
    // the offset before the byte is changed.
    ASSERT_EQ(resampled[frameHeader + 11], 0x21);
    resampled[frameHeader + 11] = 0x22;
    // The second chroma component names quantisation table 3, which no segment defines.
    Bytes undefinedTable = before;
    undefinedTable[frameHeader + 15] = 0x03;
    Bytes taller = before;
    // This is the high byte of the height: 1080 is 0x0438, and flipping the lowest bit of 0x04
    // gives 0x0538, which is 1336.
    taller[frameHeader + 5] ^= 0x01;  // height 1080 → 1336
    Bytes garbage(4096);
    for (std::size_t at = 0; at < garbage.size(); ++at) {
        // The mask keeps each byte below 0x80, so no 0xFF, and with it no JPEG marker, can turn up
        // by chance.
        garbage[at] = static_cast<uint8_t>((at * 131 + 7) & 0x7F);
    }
    Bytes garbageBetweenMarkers = garbage;
    garbageBetweenMarkers[0] = 0xFF;
    garbageBetweenMarkers[1] = 0xD8;
    garbageBetweenMarkers.insert(garbageBetweenMarkers.end(), {0xFF, 0xD9});

    struct Case {
        const char* what;
        Scripted damaged;
    };
    const Case cases[] = {
        {"cut short, no end marker", {cut}},
        {"cut short, end marker put back", {cutWithEnd}},
        {"bit flips in the entropy-coded data", {flipped}},
        {"4:2:0 sampling in a 4:2:2 frame's header", {resampled}},
        {"a component naming an undefined table", {undefinedTable}},
        {"another height in the frame header", {taller}},
        {"no quantisation tables", {without(before, 0xDB)}},
        {"a frame of another size", {jpegPicture(0, 1280, 720)}},
        {"no JPEG at all", {garbage}},
        {"garbage between JPEG markers", {garbageBetweenMarkers}},
        {"marked as an error by the driver", {before, V4L2_BUF_FLAG_ERROR}},
        {"no bytes used", {Bytes{}}},
    };
    // Gives the first case the same start as the later ones, which find `before` sent at the end
    // of the previous turn.
    frame({before});
    ASSERT_EQ(receiver->samples.size(), 1u);
    for (const auto& c : cases) {
        // Taken anew in each turn, so that a case is judged by its own change: one more drop and
        // no more samples.
        const int drops = receiver->drops;
        const std::size_t samples = receiver->samples.size();
        frame(c.damaged);
        EXPECT_EQ(receiver->drops, drops + 1) << c.what;
        EXPECT_EQ(receiver->samples.size(), samples) << c.what << ": nothing delivered";
        frame({after});
        ASSERT_EQ(receiver->samples.size(), samples + 1) << c.what << ": the next good frame";
        expectDeliveredAsAlone(after, c.what);
        frame({before});
        // Keeps the newest sample and lets go of the two older ones, so the receiver does not hold
        // on to images from all the cases.
        receiver->samples.erase(receiver->samples.begin(), receiver->samples.end() - 1);
    }
    EXPECT_TRUE(session->isRunning());

    // Two frames the camera never handed over: counted, and the next one delivered is marked.
    const int drops = receiver->drops;
    // A step of 3 skips two sequence numbers. The picture itself is sound and is delivered, and
    // the two losses together give one drop notice.
    frame({after, 0, 3});
    EXPECT_EQ(receiver->drops, drops + 1) << "a drop notice marks the next delivery";
    expectDeliveredAsAlone(after, "after a gap in the sequence");

    // One opening frame, three for each of the 12 cases and the one after the gap make 38.
    // Damaged, flagged and empty buffers count as received, the two lost ones do not. The 12 bad
    // buffers split into 10 damaged, 1 flagged and 1 empty.
    const std::size_t received = 1 + 3 * std::size(cases) + 1;
    EXPECT_EQ(closingLine(), "1920x1080 MJPEG: 10 damaged frames dropped of " +
                                 std::to_string(received) +
                                 ", 1 frame marked as errors by the driver, 1 frame empty, 2 "
                                 "lost by the camera");
}

TEST_F(V4l2StreamTest, WholeFramesInAnotherShapeConvertAsTheyWouldAlone) {
    const Bytes first = jpegPicture(0);
    Bytes padded = jpegPicture(10);
    // The end marker is no longer the last thing in the buffer, yet the frame is whole; the check
    // for cut frames has to allow for that.
    padded.insert(padded.end(), 100, 0x00);
    struct Case {
        const char* what;
        Bytes jpeg;
    };
    const Case cases[] = {
        // UVC cameras leave the Huffman tables out and mean the standard ones.
        {"no Huffman tables", without(jpegPicture(20), 0xC4)},
        {"4:2:0 after 4:2:2 frames", jpegPicture(30, width, height, TJSAMP_420)},
        {"4:4:4", jpegPicture(40, width, height, TJSAMP_444)},
        {"greyscale", jpegPicture(50, width, height, TJSAMP_GRAY)},
        {"zero padding after the end marker", padded},
    };
    frame({first});
    // Going back to the first picture after each odd one tests the switch in both directions:
    // neither may inherit sampling or tables from the other. With the opening frame that makes 1 +
    // 2 × 5 = 11 received.
    for (const auto& c : cases) {
        frame({c.jpeg});
        expectDeliveredAsAlone(c.jpeg, c.what);
        frame({first});
        expectDeliveredAsAlone(first, std::string("4:2:2 again after ") + c.what);
    }
    EXPECT_EQ(receiver->drops, 0);
    EXPECT_EQ(closingLine(),
              "1920x1080 MJPEG: 0 damaged frames dropped of 11, 0 lost by the camera");
}

TEST_F(V4l2StreamTest, AFailedCallIsLoggedWithNodeRequestAndErrnoAndItsTextReachesTheSession) {
    int notices = 0;
    // Registered before the failure is provoked. The callback holds `notices` by reference, so it
    // is removed again at the end of the test.
    auto token = center->addObserver(av::captureSessionRuntimeErrorNotification, session,
                                     [&](const auto&) { ++notices; });
    frame({jpegPicture(0)});
    // The next dequeue fails with EIO, so the second picture never reaches the stream as a buffer;
    // the closing line below counts 1 received.
    brio->failNextDequeue(EIO);
    frame({jpegPicture(0)});
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(session->isRunning());
    // runtimeError() is reached through the V4L2 session type, while the fixture keeps the session
    // as its base type.
    auto error = std::static_pointer_cast<av::V4l2CaptureSession>(session)->runtimeError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EIO);
    EXPECT_EQ(error->description, "/dev/video0: Input/output error");
    const auto failures = std::count(rig.log.begin(), rig.log.end(),
                                     "/dev/video0: VIDIOC_DQBUF failed: Input/output error "
                                     "(errno 5)");
    EXPECT_EQ(failures, 1) << "logged once, not once per turn of the loop";
    EXPECT_EQ(closingLine(),
              "1920x1080 MJPEG: 0 damaged frames dropped of 1, 0 lost by the camera");
    center->removeObserver(token);
}

// Damaged and lost frames are named even when their count is zero, while the other kinds appear
// once they have happened. The noun follows the number: "1 damaged frame", but "3 damaged frames".
TEST(V4l2StreamCounts, TheClosingLineNamesEveryKindThatHappened) {
    av::V4l2StreamCounts counts;
    counts.received = 9000;
    counts.damaged = 3;
    counts.lost = 2;
    EXPECT_EQ(counts.summary(1920, 1080, V4L2_PIX_FMT_MJPEG),
              "1920x1080 MJPEG: 3 damaged frames dropped of 9000, 2 lost by the camera");
    // Clears the first set of counts, so that its 2 lost frames do not show up in the second line.
    counts = {};
    counts.received = 1;
    counts.damaged = 1;
    counts.unplaced = 2;
    EXPECT_EQ(counts.summary(640, 480, V4L2_PIX_FMT_YUYV),
              "640x480 YUYV: 1 damaged frame dropped of 1, 2 frames with no image free, 0 lost "
              "by the camera");
}

}  // namespace
