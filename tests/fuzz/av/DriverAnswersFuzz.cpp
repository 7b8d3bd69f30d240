// What a driver answers when asked for its formats, sizes and intervals, from the bytes: the
// answers are replayed by the fake camera through the V4L2 seam and read as the back-end reads a
// real node. Whatever they are, the format list holds only usable sizes and in-range durations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/FakeV4l2Calls.h"
#include "platform/av/linux/V4l2Device.h"
#include "platform/av/linux/V4l2FormatList.h"

namespace {

// Turns the fuzz input into numbers, front to back, through one cursor that moves on with each
// read. Reads past the end yield zeros instead of failing, so an input of any length, even empty,
// decodes to some set of answers, and the same bytes decode to the same set.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint32_t word() {
        uint32_t value = 0;
        for (int byte = 0; byte < 4; ++byte) {
            // The first byte is the highest. If only 01 02 remain, the result is 0x01020000.
            value = (value << 8) | (at < size ? data[at++] : 0);
        }
        return value;
    }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

constexpr uint32_t pixelFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12,
                                     V4L2_PIX_FMT_H264};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader reader{data, size};
    std::vector<av::V4l2PixelFormat> answers;
    // Gives 0 to 4 formats. The done() test in each loop stops it once the bytes run out, so a
    // short input isn't padded with all-zero entries.
    for (int format = reader.byte() % 5; format > 0 && !reader.done(); --format) {
        av::V4l2PixelFormat entry{pixelFormats[reader.byte() % 4], {}};
        for (int sizes = reader.byte() % 6; sizes > 0 && !reader.done(); --sizes) {
            // Each side falls in 0 to 69999, so zero sizes occur. Braced initializers evaluate
            // left to right, which fixes which word becomes which field.
            av::V4l2FrameSize frameSize{reader.word() % 70000, reader.word() % 70000, {}};
            for (int intervals = reader.byte() % 5; intervals > 0 && !reader.done(); --intervals) {
                const v4l2_fract minimum{reader.word(), reader.word()};
                // An even byte makes both ends equal. An odd one reads two more words, so the
                // maximum may lie below the minimum, and either denominator may be zero.
                const v4l2_fract maximum =
                    reader.byte() % 2 == 0 ? minimum : v4l2_fract{reader.word(), reader.word()};
                frameSize.intervals.push_back({minimum, maximum});
            }
            entry.sizes.push_back(std::move(frameSize));
        }
        answers.push_back(std::move(entry));
    }

    av::FakeBrio::Options options;
    options.clock = [] { return std::chrono::nanoseconds{0}; };
    options.formats = std::move(answers);
    auto camera = std::make_shared<av::FakeBrio>(options);
    auto calls = std::make_shared<av::FakeV4l2Calls>();
    calls->addCamera("/dev/video0", camera);
    auto node = av::V4l2Device::open(calls, "/dev/video0");
    if (!node) {
        std::abort();
    }
    auto formats = (*node)->enumerateFormats();
    // Refusing the answers is an accepted outcome; only a list that was produced is checked.
    if (!formats) {
        return 0;
    }
    const auto list = av::V4l2FormatList::from(*formats);
    for (const auto& entry : list.entries) {
        const auto dimensions = entry.format->formatDescription().dimensions();
        if (dimensions.width <= 0 || dimensions.height <= 0 ||
            dimensions.width > int32_t{av::V4l2FormatList::maxDimension} ||
            dimensions.height > int32_t{av::V4l2FormatList::maxDimension}) {
            std::abort();
        }
        for (const auto& range : entry.format->videoSupportedFrameRateRanges()) {
            // The negated <= also aborts when the two durations don't compare at all.
            if (!(range.minFrameDuration <= range.maxFrameDuration) ||
                range.minFrameDuration.value <= 0) {
                std::abort();
            }
        }
    }
    return 0;
}
