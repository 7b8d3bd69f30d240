// The preloaded fake BRIO seen through libc, as programs built elsewhere see it: a descriptor
// duplicated with dup, dup2, dup3 or fcntl is the same open file, whose buffer queue any of its
// descriptors may drive, and the file closes with its last descriptor. Buffers of the caller's
// own memory (user pointers) receive the frames, as a driver's do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename T>
T zeroed() {
    T value;
    std::memset(&value, 0, sizeof value);
    return value;
}

// A request for two memory-mapped capture buffers.
v4l2_requestbuffers twoBuffers() {
    auto buffers = zeroed<v4l2_requestbuffers>();
    buffers.count = 2;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    return buffers;
}

bool capturesVideo(int fd) {
    auto capability = zeroed<v4l2_capability>();
    return ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0 &&
           (capability.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

// Two buffers requested on one descriptor, mapped through another, streamed on a third.
void streamsAcross(int request, int map, int stream) {
    auto buffers = twoBuffers();
    ASSERT_EQ(ioctl(request, VIDIOC_REQBUFS, &buffers), 0) << std::strerror(errno);
    ASSERT_EQ(buffers.count, 2u);
    for (uint32_t index = 0; index < buffers.count; ++index) {
        auto buffer = zeroed<v4l2_buffer>();
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        ASSERT_EQ(ioctl(map, VIDIOC_QUERYBUF, &buffer), 0);
        void* data = mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, map, buffer.m.offset);
        ASSERT_NE(data, MAP_FAILED);
        munmap(data, buffer.length);
        ASSERT_EQ(ioctl(stream, VIDIOC_QBUF, &buffer), 0);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(stream, VIDIOC_STREAMON, &type), 0) << std::strerror(errno);
    pollfd ready{stream, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10'000), 1) << "a frame within ten periods and more";
    auto frame = zeroed<v4l2_buffer>();
    frame.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    frame.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(ioctl(request, VIDIOC_DQBUF, &frame), 0) << std::strerror(errno);
    EXPECT_GT(frame.bytesused, 0u);
}

class PreloadedBrio : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("HOLVANE_FAKE_PRELOADED") == nullptr) {
            GTEST_FAIL() << "run with the fake BRIO preloaded (ctest does)";
        }
    }
};

TEST_F(PreloadedBrio, EachKindOfDuplicateDrivesTheSameBufferQueue) {
    const int original = open("/dev/video0", O_RDWR);
    ASSERT_GE(original, 0);
    const int copy = dup(original);
    const int fcntlCopy = fcntl(original, F_DUPFD_CLOEXEC, 100);
    const int dup3Copy = dup3(copy, 120, O_CLOEXEC);
    ASSERT_GE(copy, 0);
    ASSERT_GE(fcntlCopy, 100);
    ASSERT_EQ(dup3Copy, 120);
    for (const int fd : {original, copy, fcntlCopy, dup3Copy}) {
        EXPECT_TRUE(capturesVideo(fd)) << fd;
    }
    // The one it was opened as goes first; the copies keep the open file.
    close(original);
    streamsAcross(copy, fcntlCopy, dup3Copy);
    // Another open of the node is another file: the queue is not its to drive.
    const int other = open("/dev/video0", O_RDWR);
    auto buffers = twoBuffers();
    EXPECT_EQ(ioctl(other, VIDIOC_REQBUFS, &buffers), -1);
    EXPECT_EQ(errno, EBUSY);
    close(copy);
    close(fcntlCopy);
    EXPECT_EQ(ioctl(other, VIDIOC_REQBUFS, &buffers), -1) << "one descriptor still holds it";
    close(dup3Copy);
    EXPECT_EQ(ioctl(other, VIDIOC_REQBUFS, &buffers), 0) << "free once the last one closed";
    close(other);
}

TEST_F(PreloadedBrio, Dup2OverADescriptorOfTheCameraClosesThatOne) {
    const int first = open("/dev/video0", O_RDWR);
    const int second = open("/dev/video0", O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    auto buffers = twoBuffers();
    ASSERT_EQ(ioctl(second, VIDIOC_REQBUFS, &buffers), 0);
    // `second` now names the first file; the second file, which held the queue, is closed.
    ASSERT_EQ(dup2(first, second), second);
    EXPECT_EQ(ioctl(first, VIDIOC_REQBUFS, &buffers), 0) << std::strerror(errno);
    close(first);
    close(second);
}

// The caller's memory, filled with a byte no frame of the card is made of, so that a frame
// written anywhere else leaves it as it was.
constexpr uint8_t untouched = 0xA5;

// Waits for a frame and takes it; false when none came.
bool takeFrame(int fd, v4l2_buffer& frame) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10'000) != 1) {
        return false;
    }
    frame = zeroed<v4l2_buffer>();
    frame.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    frame.memory = V4L2_MEMORY_USERPTR;
    return ioctl(fd, VIDIOC_DQBUF, &frame) == 0;
}

TEST_F(PreloadedBrio, UserPointerBuffersReceiveTheFramesInTheCallersMemory) {
    const int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    auto format = zeroed<v4l2_format>();
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 640;
    format.fmt.pix.height = 480;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    ASSERT_EQ(ioctl(fd, VIDIOC_S_FMT, &format), 0) << std::strerror(errno);
    const uint32_t frameBytes = 640 * 480 * 2;
    ASSERT_GE(format.fmt.pix.sizeimage, frameBytes);

    auto request = twoBuffers();
    request.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(ioctl(fd, VIDIOC_REQBUFS, &request), 0) << std::strerror(errno);
    ASSERT_EQ(request.count, 2u);
    EXPECT_NE(request.capabilities & V4L2_BUF_CAP_SUPPORTS_USERPTR, 0u);
    std::vector<std::vector<uint8_t>> memory(
        3, std::vector<uint8_t>(format.fmt.pix.sizeimage, untouched));
    auto queue = [&](uint32_t index, uint8_t* data, uint32_t length, uint32_t kind) {
        auto buffer = zeroed<v4l2_buffer>();
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = kind;
        buffer.m.userptr = reinterpret_cast<unsigned long>(data);
        buffer.length = length;
        return ioctl(fd, VIDIOC_QBUF, &buffer) == 0 ? 0 : errno;
    };
    // A buffer the driver could not fill whole, or one of the other kind, is refused.
    const uint32_t size = format.fmt.pix.sizeimage;
    EXPECT_EQ(queue(0, nullptr, size, V4L2_MEMORY_USERPTR), EINVAL) << "no memory";
    EXPECT_EQ(queue(0, memory[0].data(), size - 1, V4L2_MEMORY_USERPTR), EINVAL) << "too short";
    EXPECT_EQ(queue(0, memory[0].data(), size, V4L2_MEMORY_MMAP), EINVAL) << "mapped";
    ASSERT_EQ(queue(0, memory[0].data(), size, V4L2_MEMORY_USERPTR), 0);
    ASSERT_EQ(queue(1, memory[1].data(), size, V4L2_MEMORY_USERPTR), 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(fd, VIDIOC_STREAMON, &type), 0) << std::strerror(errno);

    auto written = [&](const v4l2_buffer& frame, const std::vector<uint8_t>& into) {
        const auto* data = reinterpret_cast<const uint8_t*>(frame.m.userptr);
        return data == into.data() && frame.bytesused == frameBytes &&
               std::count(into.begin(), into.begin() + frameBytes, untouched) < frameBytes / 2;
    };
    v4l2_buffer first{};
    ASSERT_TRUE(takeFrame(fd, first)) << std::strerror(errno);
    EXPECT_EQ(first.memory, uint32_t{V4L2_MEMORY_USERPTR});
    ASSERT_LT(first.index, 2u);
    EXPECT_TRUE(written(first, memory[first.index]));
    // The same buffer queued again with other memory: its next frame goes there.
    ASSERT_EQ(queue(first.index, memory[2].data(), size, V4L2_MEMORY_USERPTR), 0);
    bool landed = false;
    for (int taken = 0; taken < 3 && !landed; ++taken) {
        v4l2_buffer frame{};
        ASSERT_TRUE(takeFrame(fd, frame)) << std::strerror(errno);
        if (frame.index == first.index) {
            EXPECT_TRUE(written(frame, memory[2]));
            landed = true;
        } else {
            EXPECT_TRUE(written(frame, memory[frame.index]));
            ASSERT_EQ(queue(frame.index, memory[frame.index].data(), size, V4L2_MEMORY_USERPTR), 0);
        }
    }
    EXPECT_TRUE(landed) << "the buffer queued with other memory never came back";
    ASSERT_EQ(ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
    close(fd);
}

}  // namespace
