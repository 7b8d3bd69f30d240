// Cost of turning one camera frame into the NV12 image the capture stream hands on, at
// 1920 × 1080 and 3840 × 2160: YUYV converted and MJPEG decoded, each into an image from the
// stream's pool, beside a plain memcpy of the same payload in the same run (the floor no
// conversion beats). Heap allocations per frame must be 0 once the pool holds an image.
//
// MJPEG is also measured beside TurboJPEG's own decode of the same bytes to YUV planes with one
// kept decoder and the same fast IDCT (what its tjbench -yuv -fastdct measures: the floor of any
// decode), the two taking turns frame by frame so that the machine's load falls on both alike. The
// converter decodes every frame with a decoder of its own and then makes NV12; it must stay
// within 1.1 × the floor.
#include <benchmark/benchmark.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

#include "bench/support/AllocationCounter.h"
#include "platform/av/linux/FrameConverter.h"
#include "platform/av/linux/Nv12Pool.h"
#include "platform/cm/PixelBuffer.h"

namespace {

// A picture with detail in it (diagonal gradients), so the JPEG decoder has real work to do.
std::vector<uint8_t> yuyvPicture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes(std::size_t{width} * height * 2);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t x = 0; x < width; x += 2) {
            uint8_t* pixel = &bytes[(std::size_t{row} * width + x) * 2];
            pixel[0] = static_cast<uint8_t>(16 + (x + row) % 220);
            pixel[1] = static_cast<uint8_t>(16 + (x / 2) % 224);
            pixel[2] = static_cast<uint8_t>(16 + (x + 1 + row) % 220);
            pixel[3] = static_cast<uint8_t>(16 + row % 224);
        }
    }
    return bytes;
}

std::vector<uint8_t> jpegPicture(uint32_t width, uint32_t height) {
    const auto yuyv = yuyvPicture(width, height);
    const std::size_t pixels = std::size_t{width} * height;
    std::vector<uint8_t> luma(pixels), blue(pixels / 2), red(pixels / 2);
    for (std::size_t at = 0; at < pixels / 2; ++at) {
        luma[2 * at] = yuyv[4 * at];
        blue[at] = yuyv[4 * at + 1];
        luma[2 * at + 1] = yuyv[4 * at + 2];
        red[at] = yuyv[4 * at + 3];
    }
    const unsigned char* planes[3] = {luma.data(), blue.data(), red.data()};
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjhandle handle = tjInitCompress();
    tjCompressFromYUVPlanes(handle, planes, static_cast<int>(width), nullptr,
                            static_cast<int>(height), TJSAMP_422, &encoded, &size, 90, 0);
    std::vector<uint8_t> bytes(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(handle);
    return bytes;
}

void convert(benchmark::State& state, uint32_t pixelFormat) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const auto payload =
        pixelFormat == V4L2_PIX_FMT_MJPEG ? jpegPicture(width, height) : yuyvPicture(width, height);
    av::Nv12Pool pool;
    av::FrameConverter converter;
    // The first frame makes the image that every later one is converted into.
    if (!converter.convert(pixelFormat, width, height, 0, payload.data(), payload.size(),
                           *pool.take(width, height))) {
        state.SkipWithError("the payload did not convert");
        return;
    }
    uint64_t allocations = 0;
    uint64_t failures = 0;
    for (auto _ : state) {
        const bench::AllocationCounter counter;
        auto image = pool.take(width, height);
        const bool converted = image && converter.convert(pixelFormat, width, height, 0,
                                                          payload.data(), payload.size(), *image);
        allocations += counter.count();
        failures += converted ? 0 : 1;
        benchmark::DoNotOptimize(image->baseAddressOfPlane(0));
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
    if (failures != 0) {
        state.SkipWithError("a frame did not convert");
    } else if (allocations != 0) {
        state.SkipWithError("a conversion allocated");
    }
}

void yuyvToNv12(benchmark::State& state) {
    convert(state, V4L2_PIX_FMT_YUYV);
}
void mjpegToNv12(benchmark::State& state) {
    convert(state, V4L2_PIX_FMT_MJPEG);
}

// The floor: the same YUYV payload copied as it is.
void memcpyOfTheFrame(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const auto payload = yuyvPicture(width, height);
    std::vector<uint8_t> target(payload.size());
    uint64_t allocations = 0;
    for (auto _ : state) {
        const bench::AllocationCounter counter;
        std::memcpy(target.data(), payload.data(), payload.size());
        allocations += counter.count();
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}

double secondsOf(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void mjpegBesideTurboJpeg(benchmark::State& state) {
    constexpr double limit = 1.1;
    // Fewer turns than this say nothing about a ratio (CI's one short pass); the figures are
    // printed all the same.
    constexpr std::size_t turnsForAVerdict = 5;
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const auto payload = jpegPicture(width, height);
    // TurboJPEG's planes for the floor, at its own sizes and strides.
    std::vector<std::vector<uint8_t>> planes(3);
    unsigned char* planePointers[3];
    int strides[3];
    for (int plane = 0; plane < 3; ++plane) {
        strides[plane] = tjPlaneWidth(plane, static_cast<int>(width), TJSAMP_422);
        planes[plane].resize(tjPlaneSizeYUV(plane, static_cast<int>(width), 0,
                                            static_cast<int>(height), TJSAMP_422));
        planePointers[plane] = planes[plane].data();
    }
    tjhandle floorDecoder = tjInitDecompress();
    auto floorDecode = [&] {
        return tjDecompressToYUVPlanes(floorDecoder, payload.data(), payload.size(), planePointers,
                                       static_cast<int>(width), strides, static_cast<int>(height),
                                       TJFLAG_FASTDCT) == 0;
    };
    av::Nv12Pool pool;
    av::FrameConverter converter;
    auto ours = [&] {
        auto image = pool.take(width, height);
        return image && converter.convert(V4L2_PIX_FMT_MJPEG, width, height, 0, payload.data(),
                                          payload.size(), *image);
    };
    if (!floorDecode() || !ours()) {
        state.SkipWithError("the payload did not decode");
        tjDestroy(floorDecoder);
        return;
    }
    std::vector<double> floorTimes;
    std::vector<double> ourTimes;
    bool decoded = true;
    for (auto _ : state) {
        // Who goes first alternates, so neither always finds the caches warm.
        const bool floorFirst = floorTimes.size() % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool floorNow = (turn == 0) == floorFirst;
            const auto started = std::chrono::steady_clock::now();
            decoded = (floorNow ? floorDecode() : ours()) && decoded;
            (floorNow ? floorTimes : ourTimes)
                .push_back(secondsOf(std::chrono::steady_clock::now() - started));
        }
    }
    tjDestroy(floorDecoder);
    const double floorMedian = median(floorTimes);
    const double ourMedian = median(ourTimes);
    const double ratio = floorMedian > 0 ? ourMedian / floorMedian : 0;
    state.counters["floor_ms"] = floorMedian * 1e3;
    state.counters["ours_ms"] = ourMedian * 1e3;
    state.counters["ours/floor"] = ratio;
    if (!decoded) {
        state.SkipWithError("a frame did not decode");
    } else if (floorTimes.size() >= turnsForAVerdict && ratio > limit) {
        state.SkipWithError("the converter took more than 1.1 x TurboJPEG's own decode");
    }
}

BENCHMARK(memcpyOfTheFrame)->Args({1920, 1080})->Args({3840, 2160});
BENCHMARK(yuyvToNv12)->Args({1920, 1080})->Args({3840, 2160});
BENCHMARK(mjpegToNv12)->Args({1920, 1080})->Args({3840, 2160});
BENCHMARK(mjpegBesideTurboJpeg)->Args({1920, 1080})->Args({3840, 2160})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
