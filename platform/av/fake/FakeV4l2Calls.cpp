/*
 * Routes V4L2 calls to fake cameras by file descriptor. open() creates a memfd, announces it to
 * the path's camera and records the pair; ioctl, poll and mmap then find the camera through that
 * record, and close() undoes it. The mutex guards the tables and the rewrite function, and is
 * released before a camera's ioctl or poll runs, so a camera that waits for a frame does not hold
 * up calls on other descriptors.
 */
#include "platform/av/fake/FakeV4l2Calls.h"

#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/av/fake/FakeBrio.h"

namespace av {

void FakeV4l2Calls::addCamera(const std::string& path, std::shared_ptr<FakeBrio> camera) {
    dispatch::MutexLock lock{mutex_};
    cameras_[path] = std::move(camera);
}

void FakeV4l2Calls::removeCamera(const std::string& path) {
    dispatch::MutexLock lock{mutex_};
    cameras_.erase(path);
}

void FakeV4l2Calls::setOpenError(const std::string& path, int error) {
    dispatch::MutexLock lock{mutex_};
    // Zero clears the path's error, so opening it depends on its camera again.
    if (error == 0) {
        openErrors_.erase(path);
    } else {
        openErrors_[path] = error;
    }
}

int FakeV4l2Calls::openFiles(const std::string& path) const {
    dispatch::MutexLock lock{mutex_};
    int count = 0;
    for (const auto& [fd, file] : files_) {
        count += file.path == path ? 1 : 0;
    }
    return count;
}

// The returned pointer shares ownership, so the camera outlives the caller's use of it even if
// another thread closes the file or removes the path meanwhile.
std::shared_ptr<FakeBrio> FakeV4l2Calls::cameraOf(int fd) const {
    dispatch::MutexLock lock{mutex_};
    auto found = files_.find(fd);
    return found == files_.end() ? nullptr : found->second.camera;
}

int FakeV4l2Calls::open(const std::string& path, int) {
    std::shared_ptr<FakeBrio> camera;
    {
        dispatch::MutexLock lock{mutex_};
        // A scripted error is checked first, so it applies even to a path that has no camera.
        if (auto error = openErrors_.find(path); error != openErrors_.end()) {
            errno = error->second;
            return -1;
        }
        auto found = cameras_.find(path);
        if (found == cameras_.end() || found->second->isUnplugged()) {
            errno = ENOENT;
            return -1;
        }
        camera = found->second;
    }
    const int fd = ::memfd_create("fake-v4l2", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // The camera learns of the descriptor before the table does, so no ioctl can reach it through
    // this fd until it knows the fd.
    camera->opened(fd);
    dispatch::MutexLock lock{mutex_};
    files_[fd] = {path, std::move(camera)};
    return fd;
}

int FakeV4l2Calls::close(int fd) {
    std::shared_ptr<FakeBrio> camera;
    {
        dispatch::MutexLock lock{mutex_};
        auto found = files_.find(fd);
        if (found == files_.end()) {
            errno = EBADF;
            return -1;
        }
        // The entry leaves the table before the descriptor is closed: once closed, the number may
        // be given to another thread's open, whose new entry must not be erased here.
        camera = std::move(found->second.camera);
        files_.erase(found);
    }
    camera->closed(fd);
    return ::close(fd);
}

void FakeV4l2Calls::setFrameRewrite(FrameRewrite rewrite) {
    dispatch::MutexLock lock{mutex_};
    rewrite_ = std::move(rewrite);
}

int FakeV4l2Calls::ioctl(int fd, unsigned long request, void* argument) {
    auto camera = cameraOf(fd);
    if (!camera) {
        errno = EBADF;
        return -1;
    }
    const int result = camera->ioctl(fd, request, argument);
    if (result != 0 || request != VIDIOC_DQBUF) {
        return result;
    }
    FrameRewrite rewrite;
    {
        // The function is copied so that it runs without the lock and may itself call back into
        // this object.
        dispatch::MutexLock lock{mutex_};
        rewrite = rewrite_;
    }
    if (!rewrite) {
        return result;
    }
    auto& buffer = *static_cast<v4l2_buffer*>(argument);
    // The function works on the caller's own buffer, so its field changes stay even when it
    // returns no bytes. If it returns 150 bytes for a buffer of 100, the first 100 are written and
    // bytesused becomes 100.
    if (auto bytes = rewrite(buffer)) {
        // The buffers live in the caller's memfd, so writing there is writing the frame.
        const std::size_t length = std::min<std::size_t>(bytes->size(), buffer.length);
        if (::pwrite(fd, bytes->data(), length, static_cast<off_t>(buffer.m.offset)) !=
            static_cast<ssize_t>(length)) {
            return -1;
        }
        buffer.bytesused = static_cast<uint32_t>(length);
    }
    return result;
}

void* FakeV4l2Calls::mmap(std::size_t length, int protection, int flags, int fd, off_t offset) {
    if (!cameraOf(fd)) {
        errno = EBADF;
        return MAP_FAILED;
    }
    return ::mmap(nullptr, length, protection, flags, fd, offset);
}

int FakeV4l2Calls::munmap(void* address, std::size_t length) {
    return ::munmap(address, length);
}

int FakeV4l2Calls::poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) {
    int ready = 0;
    for (nfds_t index = 0; index < count; ++index) {
        auto camera = cameraOf(fds[index].fd);
        // An unknown descriptor reports POLLNVAL and counts as ready, as with the system's poll.
        // The cameras are asked in turn, each with the full timeout.
        fds[index].revents =
            camera ? camera->poll(fds[index].fd, fds[index].events, timeoutMilliseconds) : POLLNVAL;
        ready += fds[index].revents != 0 ? 1 : 0;
    }
    return ready;
}

// Scripted open errors are not consulted, so a node that refuses opening can still be examined, as
// a real one without permission can.
int FakeV4l2Calls::stat(const std::string& path, struct stat* result) {
    dispatch::MutexLock lock{mutex_};
    auto found = cameras_.find(path);
    if (found == cameras_.end()) {
        errno = ENOENT;
        return -1;
    }
    std::memset(result, 0, sizeof *result);
    result->st_mode = S_IFCHR | 0660;
    result->st_rdev = makedev(81, 0);
    result->st_gid = found->second->group();
    return 0;
}

}  // namespace av
