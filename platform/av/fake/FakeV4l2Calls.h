#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/linux/V4l2Calls.h"
#include "platform/dispatch/Mutex.h"

namespace av {

class FakeBrio;

// The V4L2 seam with fake cameras behind it, by device path: opening a camera's path gives a
// memfd whose ioctls and polls the camera answers, and whose buffers the caller maps with the
// real mmap. Paths without a camera do not exist (ENOENT); a path can be made to refuse opening
// with any errno (EACCES for a node this user may not open). Thread-safe.
class FakeV4l2Calls final : public V4l2Calls {
  public:
    void addCamera(const std::string& path, std::shared_ptr<FakeBrio> camera);
    // The node disappears: later opens fail with ENOENT (open files keep their camera).
    void removeCamera(const std::string& path);
    void setOpenError(const std::string& path, int error);
    // Files of this camera's path open now.
    int openFiles(const std::string& path) const;
    // Changes each buffer a camera hands out before the caller sees it: the function may alter
    // its fields (flags, sequence, bytesused) and may return bytes that replace the frame in the
    // buffer's memory (bytesused becomes their length, cut to the buffer's). For tests that need
    // exact payloads; none when empty.
    using FrameRewrite = std::function<std::optional<std::vector<uint8_t>>(v4l2_buffer&)>;
    void setFrameRewrite(FrameRewrite rewrite);

    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override;
    int stat(const std::string& path, struct stat* result) override;

  private:
    struct File {
        std::string path;
        std::shared_ptr<FakeBrio> camera;
    };

    std::shared_ptr<FakeBrio> cameraOf(int fd) const HOLVANE_EXCLUDES(mutex_);

    mutable dispatch::Mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeBrio>> cameras_ HOLVANE_GUARDED_BY(mutex_);
    std::map<std::string, int> openErrors_ HOLVANE_GUARDED_BY(mutex_);
    std::map<int, File> files_ HOLVANE_GUARDED_BY(mutex_);
    FrameRewrite rewrite_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
