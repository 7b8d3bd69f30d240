// The fake BRIO's damaged frames, read as a capture back-end reads them (open, format, buffers,
// stream through the V4L2 seam) and looked at with TurboJPEG: each kind is the damage it names,
// done to the camera's real JPEG, and the frame after it is the good frame again.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/av/fake/DamagePlan.h"
#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/FakeV4l2Calls.h"
#include "platform/av/linux/V4l2Device.h"

namespace {

using namespace std::chrono_literals;
using av::FrameDamage;

// The clock's step for one frame at the 30 fps the stream asks for.
constexpr auto period = 33'333'333ns;

struct Frame {
    // A copy of the payload, so a good frame can still be compared after its buffer has been
    // filled again.
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    uint32_t sequence = 0;
};

struct Header {
    int width = 0;
    int height = 0;
    int subsampling = -1;
};

// Parses the headers only, so a JPEG with a damaged scan can still have an answer here while
// decoded() gives nothing.
std::optional<Header> headerOf(const std::vector<uint8_t>& jpeg) {
    tjhandle handle = tjInitDecompress();
    Header header;
    int colourspace = 0;
    const int result = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &header.width,
                                           &header.height, &header.subsampling, &colourspace);
    tjDestroy(handle);
    return result == 0 ? std::optional{header} : std::nullopt;
}

// The Y, U and V planes of a whole, warning-free decode; nothing otherwise.
std::optional<std::vector<uint8_t>> decoded(const std::vector<uint8_t>& jpeg) {
    const auto header = headerOf(jpeg);
    if (!header) {
        return std::nullopt;
    }
    // An alignment of 1 packs the planes with no padding, so equal pictures give equal vectors.
    // 640 x 480 takes 614,400 bytes in 4:2:2 and 460,800 in 4:2:0.
    std::vector<uint8_t> planes(
        tjBufSizeYUV2(header->width, 1, header->height, header->subsampling));
    tjhandle handle = tjInitDecompress();
    // Without the flag the decoder would patch over corrupt data with a warning, and a damaged
    // frame could pass for a whole one.
    const int result = tjDecompressToYUV2(handle, jpeg.data(), jpeg.size(), planes.data(),
                                          header->width, 1, header->height, TJFLAG_STOPONWARNING);
    tjDestroy(handle);
    return result == 0 ? std::optional{planes} : std::nullopt;
}

// Looks for the byte pair anywhere instead of walking the segments. Compressed scan data cannot
// imitate a table marker, because JPEG follows each 0xFF data byte there with a zero.
bool hasMarker(const std::vector<uint8_t>& jpeg, uint8_t marker) {
    // Written as at + 1 < size so that an empty payload ends the loop at once; size() - 1 would
    // wrap round.
    for (std::size_t at = 0; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == marker) {
            return true;
        }
    }
    return false;
}

// Compares position by position and adds the difference in length: {1, 2, 3} against {1, 5} is 1 +
// 1 = 2. A byte inserted early would shift all that follows, so a count of 1 means one byte
// changed in place, or one added or missing at the end.
std::size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::size_t count = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t at = 0; at < std::min(a.size(), b.size()); ++at) {
        count += a[at] != b[at] ? 1 : 0;
    }
    return count;
}

// One 640 x 480 MJPEG stream at 30 fps from a fake BRIO on a clock of the test's; every other
// frame is damaged the one way. The picture is flat, so every good frame has the same bytes.
class DamagedStream {
  public:
    // The callbacks keep a pointer to this object, so it must not move once built.
    explicit DamagedStream(FrameDamage kind) {
        av::FakeBrio::Options options;
        options.clock = [this] { return now_; };
        // The rate is in parts per million. At half, with a single kind, the frames run good,
        // damaged, good, which is the order the tests rely on.
        options.damage = av::DamagePlan{{kind}, 500'000};
        options.onStreamEnd = [this](const std::string& line) { ended.push_back(line); };
        // The card's picture would change with every frame, and then no two frames could be
        // compared byte for byte.
        options.picture = av::FakeBrio::Picture::flat;
        camera = std::make_shared<av::FakeBrio>(options);
        calls_->addCamera("/dev/video0", camera);
        auto opened = av::V4l2Device::open(calls_, "/dev/video0");
        EXPECT_TRUE(opened.has_value());
        device_ = std::move(*opened);
        EXPECT_TRUE(device_->setFormat(V4L2_PIX_FMT_MJPEG, 640, 480).has_value());
        EXPECT_TRUE(device_->setFrameInterval({1, 30}).has_value());
        EXPECT_TRUE(device_->mapAndQueueBuffers(4).has_value());
        EXPECT_TRUE(device_->streamOn().has_value());
    }

    // The next frame, `periods` frame times on.
    Frame next(int periods = 1) {
        now_ += period * periods;
        auto buffer = device_->dequeueBuffer();
        EXPECT_TRUE(buffer.has_value());
        if (!buffer) {
            return {};
        }
        const auto& mapped = device_->buffers()[buffer->index];
        // Copied out before the buffer is queued again. An empty payload has bytesused 0 and gives
        // an empty vector.
        Frame frame{
            {mapped.data, mapped.data + buffer->bytesused}, buffer->flags, buffer->sequence};
        EXPECT_TRUE(device_->queueBuffer(buffer->index).has_value());
        return frame;
    }

    // Ending the stream is what delivers the line in ended, so call this before looking there.
    void stop() { EXPECT_TRUE(device_->streamOff().has_value()); }

    std::shared_ptr<av::FakeBrio> camera;
    // One summary line for each stream that ended.
    std::vector<std::string> ended;

  private:
    std::chrono::nanoseconds now_{1s};
    const std::shared_ptr<av::FakeV4l2Calls> calls_ = std::make_shared<av::FakeV4l2Calls>();
    std::unique_ptr<av::V4l2Device> device_;
};

// Each kind gets a stream of its own, so the report's counts start from nothing. The first frame
// is good, the second damaged and the third good again, and the kind's own check compares the
// first two.
TEST(FakeBrioDamage, EachKindIsTheDamageItNamesAndTheNextFrameIsWholeAgain) {
    using Check = std::function<void(const Frame& good, const Frame& damaged)>;
    struct Case {
        FrameDamage kind;
        // A failed ASSERT inside a check leaves only the check; the loop still goes on to the
        // frame after.
        Check check;
    };
    const std::vector<Case> cases = {
        {FrameDamage::truncated,
         [](const Frame& good, const Frame& damaged) {
             // Must come first: the comparison below walks the good frame for as many bytes as the
             // damaged one has.
             ASSERT_LT(damaged.bytes.size(), good.bytes.size());
             EXPECT_TRUE(std::equal(damaged.bytes.begin(), damaged.bytes.end(), good.bytes.begin()))
                 << "a cut-short frame is the start of the good one";
             // 0xFF 0xD9 is the marker that ends a JPEG, and a cut-short frame must have lost it.
             EXPECT_FALSE(damaged.bytes.end()[-2] == 0xFF && damaged.bytes.end()[-1] == 0xD9);
             EXPECT_FALSE(decoded(damaged.bytes));
         }},
        {FrameDamage::bitFlips,
         [](const Frame& good, const Frame& damaged) {
             // The sizes must match, because std::mismatch is given no end for the damaged frame.
             ASSERT_EQ(damaged.bytes.size(), good.bytes.size());
             const auto first =
                 std::mismatch(good.bytes.begin(), good.bytes.end(), damaged.bytes.begin());
             ASSERT_NE(first.first, good.bytes.end());
             const uint8_t sos[] = {0xFF, 0xDA};
             const auto scan =
                 std::search(good.bytes.begin(), good.bytes.end(), std::begin(sos), std::end(sos));
             // scan + 2 is the first byte after the start-of-scan marker. If the first difference
             // lies beyond it, so do all the others.
             EXPECT_GT(first.first, scan + 2) << "only the scan's data is touched";
             EXPECT_LE(differingBytes(good.bytes, damaged.bytes), 8u);
             // Whether the scan still decodes is left open, since a flipped bit can turn one valid
             // code into another.
             EXPECT_TRUE(headerOf(damaged.bytes).has_value());
         }},
        {FrameDamage::samplingByte,
         [](const Frame& good, const Frame& damaged) {
             // JPEG keeps a component's horizontal and vertical sampling factors in one byte, so
             // changing that byte turns 4:2:2 into 4:2:0 in the header while the scan stays as it
             // was.
             EXPECT_EQ(differingBytes(good.bytes, damaged.bytes), 1u);
             EXPECT_EQ(headerOf(good.bytes)->subsampling, TJSAMP_422);
             EXPECT_EQ(headerOf(damaged.bytes)->subsampling, TJSAMP_420);
         }},
        {FrameDamage::tableIdByte,
         [](const Frame& good, const Frame& damaged) {
             EXPECT_EQ(differingBytes(good.bytes, damaged.bytes), 1u);
             EXPECT_FALSE(decoded(damaged.bytes)) << "a table that is not there";
         }},
        {FrameDamage::sizeByte,
         [](const Frame& good, const Frame& damaged) {
             // The height takes two bytes, 0x01 0xE0 for 480, so changing either gives another
             // height and leaves the width alone.
             EXPECT_EQ(differingBytes(good.bytes, damaged.bytes), 1u);
             const auto header = headerOf(damaged.bytes);
             ASSERT_TRUE(header.has_value());
             EXPECT_EQ(header->width, 640);
             EXPECT_NE(header->height, 480);
         }},
        {FrameDamage::missingHuffmanTables,
         [](const Frame& good, const Frame& damaged) {
             // 0xC4 marks a Huffman table segment.
             EXPECT_TRUE(hasMarker(good.bytes, 0xC4));
             EXPECT_FALSE(hasMarker(damaged.bytes, 0xC4));
             // Cameras leave the standard tables out; a decoder supplies them.
             EXPECT_EQ(decoded(damaged.bytes), decoded(good.bytes));
         }},
        {FrameDamage::missingQuantisationTables,
         [](const Frame& good, const Frame& damaged) {
             // 0xDB marks a quantisation table segment. There are no standard ones for a decoder
             // to fall back on, so the picture is lost.
             EXPECT_TRUE(hasMarker(good.bytes, 0xDB));
             EXPECT_FALSE(hasMarker(damaged.bytes, 0xDB));
             EXPECT_FALSE(decoded(damaged.bytes));
         }},
        {FrameDamage::otherSize,
         [](const Frame&, const Frame& damaged) {
             // The stream's format is still 640 x 480; only the JPEG's own header tells of the
             // other size.
             const auto header = headerOf(damaged.bytes);
             ASSERT_TRUE(header.has_value());
             EXPECT_EQ(header->width, 320);
             EXPECT_EQ(header->height, 240);
             EXPECT_TRUE(decoded(damaged.bytes).has_value()) << "a whole JPEG";
         }},
        {FrameDamage::subsamplingChange,
         [](const Frame&, const Frame& damaged) {
             const auto header = headerOf(damaged.bytes);
             ASSERT_TRUE(header.has_value());
             EXPECT_EQ(header->width, 640);
             EXPECT_EQ(header->height, 480);
             // The same header as samplingByte leaves, but here the scan was encoded to match, so
             // it decodes.
             EXPECT_EQ(header->subsampling, TJSAMP_420);
             EXPECT_TRUE(decoded(damaged.bytes).has_value()) << "a whole JPEG";
         }},
        {FrameDamage::emptyPayload,
         [](const Frame&, const Frame& damaged) { EXPECT_TRUE(damaged.bytes.empty()); }},
        {FrameDamage::errorFlag,
         [](const Frame& good, const Frame& damaged) {
             EXPECT_NE(damaged.flags & V4L2_BUF_FLAG_ERROR, 0u);
             EXPECT_EQ(good.flags & V4L2_BUF_FLAG_ERROR, 0u);
             EXPECT_EQ(damaged.bytes, good.bytes) << "the flag alone says it";
         }},
        {FrameDamage::sequenceGap,
         [](const Frame& good, const Frame& damaged) {
             // The frame itself shows nothing. The loss appears only in the next frame's sequence,
             // which the loop checks.
             EXPECT_EQ(damaged.bytes, good.bytes) << "the frame before the gap is whole";
         }},
    };
    // A kind added to allFrameDamages without a case here fails at once.
    ASSERT_EQ(cases.size(), av::allFrameDamages.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(av::nameOf(c.kind)));
        DamagedStream stream{c.kind};
        const Frame good = stream.next();
        ASSERT_TRUE(decoded(good.bytes).has_value());
        const Frame damaged = stream.next();
        c.check(good, damaged);
        const bool gap = c.kind == FrameDamage::sequenceGap;
        // After a gap the next frame comes when the lost ones would have been over.
        const Frame after = stream.next(gap ? 3 : 1);
        EXPECT_EQ(after.bytes, good.bytes);
        EXPECT_EQ(after.flags & V4L2_BUF_FLAG_ERROR, 0u);
        // With a damaged frame numbered n, the next is n + 1, or n + 3 after a gap, where n + 1
        // and n + 2 are the two counted as lost below.
        EXPECT_EQ(after.sequence, damaged.sequence + (gap ? 3 : 1));

        stream.stop();
        ASSERT_EQ(stream.ended.size(), 1u);
        const auto report = stream.camera->report();
        // The damaged frame counts as delivered too, whatever was done to it.
        EXPECT_EQ(report.delivered, 3u);
        EXPECT_EQ(report.damagedOf(c.kind), 1u);
        EXPECT_EQ(report.lost, gap ? 2u : 0u);
        // The leading space keeps the name from matching the tail of a longer one.
        const std::string counted = std::string(" ").append(av::nameOf(c.kind)).append("=1");
        EXPECT_NE(stream.ended[0].find(counted), std::string::npos) << stream.ended[0];
        EXPECT_NE(stream.ended[0].find("640x480 MJPG delivered=3"), std::string::npos)
            << stream.ended[0];
    }
}

TEST(FakeBrioDamage, FramesTheCallerWasTooSlowForCountAsLost) {
    // This kind loses no frames itself, so whatever the report counts as lost comes from the late
    // read.
    DamagedStream stream{FrameDamage::errorFlag};
    stream.next();
    stream.next(4);  // three frames came and went unread
    stream.stop();
    EXPECT_EQ(stream.camera->report().lost, 3u);
    // The spaces on both sides make the match exact, so lost=30 would not pass.
    EXPECT_NE(stream.ended.at(0).find(" lost=3 "), std::string::npos) << stream.ended.at(0);
}

TEST(FakeBrioFormats, TheUsb2ListStopsAt1080pAnd30FpsAndTheInfraredNodeIsGreyscale) {
    uint32_t mjpegSizes = 0;
    for (const auto& format : av::FakeBrio::brioUsb2Formats()) {
        EXPECT_TRUE(format.pixelFormat == V4L2_PIX_FMT_MJPEG ||
                    format.pixelFormat == V4L2_PIX_FMT_YUYV);
        for (const auto& size : format.sizes) {
            EXPECT_LE(size.width, 1920u);
            EXPECT_LE(size.height, 1080u);
            ASSERT_FALSE(size.intervals.empty());
            for (const auto& interval : size.intervals) {
                // An interval is seconds per frame, so the shortest is the fastest rate.
                // Multiplying out avoids a division: 2/15 s is 7.5 fps, and 15 <= 2 * 30 holds.
                EXPECT_LE(interval.minimum.denominator, interval.minimum.numerator * 30)
                    << size.width << "x" << size.height;
            }
            if (format.pixelFormat == V4L2_PIX_FMT_MJPEG) {
                ++mjpegSizes;
                EXPECT_EQ(size.intervals.size(), 7u) << "30, 24, 20, 15, 10, 7.5 and 5 fps";
            } else {
                // A USB 2 link carries 640 x 480 YUYV at 30 fps, 1920 x 1080 only at 5.
                const auto fastest = size.intervals.front().minimum;
                if (size.width == 640 && size.height == 480) {
                    EXPECT_EQ(fastest.denominator, 30u);
                }
                if (size.width == 1920) {
                    EXPECT_EQ(fastest.denominator, 5u);
                }
            }
        }
    }
    EXPECT_EQ(mjpegSizes, 17u);

    const auto infrared = av::FakeBrio::brioInfraredFormats();
    ASSERT_EQ(infrared.size(), 1u);
    EXPECT_EQ(infrared[0].pixelFormat, V4L2_PIX_FMT_GREY);
    ASSERT_EQ(infrared[0].sizes.size(), 1u);
    EXPECT_EQ(infrared[0].sizes[0].width, 340u);
    EXPECT_EQ(infrared[0].sizes[0].height, 340u);
}

}  // namespace
