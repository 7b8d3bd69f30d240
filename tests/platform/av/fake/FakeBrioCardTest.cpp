// The fake BRIO's test card, read back as a client would: through the V4L2 seam on the test's
// clock, every format's frames carry the camera's sequence number in the card's blocks and the
// bars' exact colours, and damaged JPEGs leave the frames after them whole.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/card/FrameNumberReader.h"
#include "platform/av/card/TestCard.h"
#include "platform/av/fake/DamagePlan.h"
#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/FakeV4l2Calls.h"
#include "platform/av/linux/V4l2Device.h"

namespace {

using namespace std::chrono_literals;

// One frame time at 30 fps, rounded down to whole nanoseconds. It has to agree with the {1, 30}
// interval set on the device, because the tests count sequence numbers by how many of these the
// clock has moved.
constexpr auto period = 33'333'333ns;

// A frame as planes: luma, and Cb and Cr at whatever subsampling the format has.
struct Picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<uint8_t> luma;
    // Both chroma planes stay empty for greyscale.
    std::vector<uint8_t> blue;
    std::vector<uint8_t> red;
    std::size_t chromaWidth = 0;
    std::size_t chromaRowsPerRow = 1;  // luma rows to one chroma row

    // Reads the number from the luma alone. The last argument is the row stride, so luma must be
    // packed with no padding between rows.
    std::optional<uint32_t> frameNumber() const {
        return av::FrameNumberReader::read({luma.data(), width, height, width});
    }
    // The colour at a luma position. Chroma is half as wide in each format handled here, hence x /
    // 2, and the integer division by chromaRowsPerRow must come before the multiplication. In a
    // 1920-wide NV12 picture, (101, 5) takes luma 5 * 1920 + 101 = 9701 and chroma 5 / 2 * 960 +
    // 50 = 1970. Without chroma planes it answers the neutral 128.
    av::TestCard::Colour at(std::size_t x, std::size_t y) const {
        const std::size_t chroma = y / chromaRowsPerRow * chromaWidth + x / 2;
        return {luma[y * width + x], blue.empty() ? uint8_t{128} : blue[chroma],
                red.empty() ? uint8_t{128} : red[chroma]};
    }
};

// Decodes to planes without converting to RGB, so the values can be held directly against the
// bars' Y, Cb and Cr. An unreadable header, another subsampling than 4:2:2 or 4:2:0, or a decoder
// warning gives nothing.
std::optional<Picture> decodedJpeg(const uint8_t* bytes, std::size_t size) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    std::optional<Picture> picture;
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colourspace) ==
            0 &&
        (subsampling == TJSAMP_422 || subsampling == TJSAMP_420)) {
        Picture decoded;
        decoded.width = static_cast<std::size_t>(width);
        decoded.height = static_cast<std::size_t>(height);
        // Component 1 is Cb, and Cr has the same dimensions: at 640 x 480, 320 x 480 for 4:2:2 and
        // 320 x 240 for 4:2:0.
        decoded.chromaWidth = static_cast<std::size_t>(tjPlaneWidth(1, width, subsampling));
        const auto chromaHeight = static_cast<std::size_t>(tjPlaneHeight(1, height, subsampling));
        decoded.chromaRowsPerRow = subsampling == TJSAMP_420 ? 2 : 1;
        decoded.luma.resize(decoded.width * decoded.height);
        decoded.blue.resize(decoded.chromaWidth * chromaHeight);
        decoded.red.resize(decoded.chromaWidth * chromaHeight);
        unsigned char* planes[3] = {decoded.luma.data(), decoded.blue.data(), decoded.red.data()};
        // The null strides mean rows as long as the plane is wide, which is the packing at() and
        // frameNumber() index by. By default the decoder conceals corrupt data and only warns; the
        // flag turns that warning into a failure.
        if (tjDecompressToYUVPlanes(handle, bytes, size, planes, width, nullptr, height,
                                    TJFLAG_STOPONWARNING) == 0) {
            picture = std::move(decoded);
        }
    }
    tjDestroy(handle);
    return picture;
}

// Unpacks one buffer into planes. The raw formats must have exactly the size their dimensions call
// for, which also bounds the reads below. MJPEG ignores the width and height passed in and takes
// those of its own header, so a JPEG of another size still comes out right.
std::optional<Picture> pictureOf(uint32_t pixelFormat, std::size_t width, std::size_t height,
                                 const uint8_t* bytes, std::size_t size) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.chromaWidth = width / 2;
    switch (pixelFormat) {
        case V4L2_PIX_FMT_MJPEG:
            return decodedJpeg(bytes, size);
        case V4L2_PIX_FMT_NV12:
            if (size != width * height * 3 / 2) {
                return std::nullopt;
            }
            picture.luma.assign(bytes, bytes + width * height);
            // After the luma come Cb and Cr in alternating bytes, one pair for each 2 x 2 block of
            // pixels.
            for (std::size_t at = width * height; at < size; at += 2) {
                picture.blue.push_back(bytes[at]);
                picture.red.push_back(bytes[at + 1]);
            }
            picture.chromaRowsPerRow = 2;
            return picture;
        case V4L2_PIX_FMT_YUYV:
            if (size != width * height * 2) {
                return std::nullopt;
            }
            // Four bytes hold two pixels, in the order Y, Cb, Y, Cr, so both pixels share one
            // chroma pair and every row has its own chroma.
            for (std::size_t at = 0; at < size; at += 4) {
                picture.luma.push_back(bytes[at]);
                picture.blue.push_back(bytes[at + 1]);
                picture.luma.push_back(bytes[at + 2]);
                picture.red.push_back(bytes[at + 3]);
            }
            return picture;
        case V4L2_PIX_FMT_GREY:
            if (size != width * height) {
                return std::nullopt;
            }
            picture.luma.assign(bytes, bytes + size);
            return picture;
        default:
            return std::nullopt;
    }
}

struct Frame {
    uint32_t sequence = 0;
    uint32_t flags = 0;
    // Empty when the payload could not be unpacked; the sequence and flags hold all the same.
    std::optional<Picture> picture;
};

// One stream of a fake BRIO on a clock of the test's.
class CardStream {
  public:
    // Brings the device up in the order a client must: camera registered, node opened, format,
    // interval, buffers, stream on. The camera's clock reads now_ through this object, so the
    // stream has to stay where it was constructed.
    CardStream(uint32_t pixelFormat, uint32_t width, uint32_t height,
               std::optional<std::vector<av::V4l2PixelFormat>> formats = std::nullopt,
               std::optional<av::DamagePlan> damage = std::nullopt) {
        av::FakeBrio::Options options;
        options.clock = [this] { return now_; };
        options.formats = std::move(formats);
        options.damage = std::move(damage);
        camera = std::make_shared<av::FakeBrio>(options);
        calls_->addCamera("/dev/video0", camera);
        auto opened = av::V4l2Device::open(calls_, "/dev/video0");
        EXPECT_TRUE(opened.has_value());
        device_ = std::move(*opened);
        const auto format = device_->setFormat(pixelFormat, width, height);
        EXPECT_TRUE(format.has_value());
        // A driver may answer a format request with another format or size. next() unpacks by the
        // values asked for, so they must have been granted as they stand.
        EXPECT_EQ(format->pixelformat, pixelFormat);
        EXPECT_EQ(format->width, width);
        EXPECT_EQ(format->height, height);
        EXPECT_TRUE(device_->setFrameInterval({1, 30}).has_value());
        EXPECT_TRUE(device_->mapAndQueueBuffers(4).has_value());
        EXPECT_TRUE(device_->streamOn().has_value());
        pixelFormat_ = pixelFormat;
        width_ = width;
        height_ = height;
    }

    // Moves the clock first, since time passes nowhere else and a frame falls due only by it. More
    // than one period skips frames, which shows as a jump in the sequence.
    Frame next(int periods = 1) {
        now_ += period * periods;
        auto buffer = device_->dequeueBuffer();
        EXPECT_TRUE(buffer.has_value());
        if (!buffer) {
            return {};
        }
        const auto& mapped = device_->buffers()[buffer->index];
        // The picture is a copy, made before the buffer goes back to the camera to be filled
        // again.
        Frame frame{buffer->sequence, buffer->flags,
                    pictureOf(pixelFormat_, width_, height_, mapped.data, buffer->bytesused)};
        EXPECT_TRUE(device_->queueBuffer(buffer->index).has_value());
        return frame;
    }

    std::shared_ptr<av::FakeBrio> camera;

  private:
    std::chrono::nanoseconds now_{1s};
    const std::shared_ptr<av::FakeV4l2Calls> calls_ = std::make_shared<av::FakeV4l2Calls>();
    std::unique_ptr<av::V4l2Device> device_;
    uint32_t pixelFormat_ = 0;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
};

struct Case {
    const char* name;
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t height;
    // Chooses the infrared format list and leaves out the chroma checks.
    bool infrared = false;
};

TEST(FakeBrioCard, EveryFormatsFramesCarryTheSequenceInTheBlocksAndTheBarsColours) {
    const Case cases[] = {
        {"NV12", V4L2_PIX_FMT_NV12, 1920, 1080},
        {"YUYV", V4L2_PIX_FMT_YUYV, 1280, 720},
        {"MJPEG", V4L2_PIX_FMT_MJPEG, 1920, 1080},
        {"MJPEG small", V4L2_PIX_FMT_MJPEG, 640, 360},
        {"infrared", V4L2_PIX_FMT_GREY, 340, 340, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardStream stream{
            c.pixelFormat, c.width, c.height,
            c.infrared ? std::optional{av::FakeBrio::brioInfraredFormats()} : std::nullopt};
        std::optional<uint32_t> previous;
        // The fourth frame comes late: the camera's sequence skips one, and so must the card.
        for (int index = 0; index < 8; ++index) {
            const Frame frame = stream.next(index == 4 ? 2 : 1);
            SCOPED_TRACE("sequence " + std::to_string(frame.sequence));
            ASSERT_TRUE(frame.picture.has_value());
            // A number that cannot be read is an empty optional, which equals no sequence, so it
            // fails here too.
            EXPECT_EQ(frame.picture->frameNumber(), frame.sequence);
            if (previous) {
                EXPECT_EQ(frame.sequence, *previous + (index == 4 ? 2 : 1));
            }
            previous = frame.sequence;

            const auto& bars = av::TestCard::bars();
            for (std::size_t bar = 0; bar < bars.size(); ++bar) {
                // The middle of the bar, rounded down to an even column where a chroma pair
                // starts. Edges at 240 and 482 would give 361, then 360. The last bar asks barLeft
                // for one index past the end, which is the right edge.
                const std::size_t x = (av::TestCard::barLeft(bar, c.width) +
                                       av::TestCard::barLeft(bar + 1, c.width)) /
                                      2 / 2 * 2;
                const auto seen = frame.picture->at(x, 4);
                // Lossless formats show the exact values; JPEG within its rounding.
                const int tolerance = c.pixelFormat == V4L2_PIX_FMT_MJPEG ? 3 : 0;
                EXPECT_NEAR(seen.y, bars[bar].y, tolerance) << "bar " << bar;
                if (!c.infrared) {
                    EXPECT_NEAR(seen.cb, bars[bar].cb, tolerance) << "bar " << bar;
                    EXPECT_NEAR(seen.cr, bars[bar].cr, tolerance) << "bar " << bar;
                }
            }
        }
    }
}

TEST(FakeBrioCard, DamagedJpegsLeaveTheFramesAfterThemWholeAndNumbered) {
    // A third of the frames damaged, every kind in turn.
    const av::DamagePlan plan{{av::allFrameDamages.begin(), av::allFrameDamages.end()}, 333'334};
    CardStream stream{V4L2_PIX_FMT_MJPEG, 640, 480, std::nullopt, plan};
    int whole = 0;
    uint64_t delivered = 0;
    for (int index = 0; index < 60; ++index) {
        // Three periods a step, because the frame after a sequence gap is due only three periods
        // on. Every step then finds a frame, at the price of skipping some between.
        const Frame frame = stream.next(3);
        // The plan goes by frames delivered, counted from zero. The sequence number would not do,
        // as it also counts the skipped ones.
        const auto damage = plan.damageOf(delivered++);
        SCOPED_TRACE("sequence " + std::to_string(frame.sequence));
        // The kinds whose JPEG still decodes whole. Frames of the other kinds are not looked at,
        // only those that follow them.
        const bool keepsPicture = !damage || *damage == av::FrameDamage::otherSize ||
                                  *damage == av::FrameDamage::subsamplingChange ||
                                  *damage == av::FrameDamage::errorFlag ||
                                  *damage == av::FrameDamage::sequenceGap ||
                                  *damage == av::FrameDamage::missingHuffmanTables;
        if (keepsPicture) {
            ASSERT_TRUE(frame.picture.has_value());
            EXPECT_EQ(frame.picture->frameNumber(), frame.sequence);
            ++whole;
        }
    }
    // A third of 60 is 20 damaged frames, which leaves 40 good ones; damage that keeps the picture
    // only adds to that.
    EXPECT_GE(whole, 40);
    EXPECT_EQ(stream.camera->report().delivered, 60u);
}

}  // namespace
