/*
 * Passes calls straight to the system functions of the same names, leaving errno for the caller to
 * read; only ioctl loops.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/av/linux/SystemV4l2Calls.h"

namespace av {

int SystemV4l2Calls::open(const std::string& path, int flags) {
    // O_CLOEXEC is added whatever the caller passes, so a program started by exec does not inherit
    // the descriptor.
    return ::open(path.c_str(), flags | O_CLOEXEC);
}

int SystemV4l2Calls::close(int fd) {
    return ::close(fd);
}

int SystemV4l2Calls::ioctl(int fd, unsigned long request, void* argument) {
    // A signal may cut an ioctl short; the driver expects it to be asked again.
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

void* SystemV4l2Calls::mmap(std::size_t length, int protection, int flags, int fd, off_t offset) {
    // Failure comes back as MAP_FAILED, not null.
    return ::mmap(nullptr, length, protection, flags, fd, offset);
}

int SystemV4l2Calls::munmap(void* address, std::size_t length) {
    return ::munmap(address, length);
}

int SystemV4l2Calls::poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) {
    // A signal can end the wait with -1 and EINTR; repeating it here would restart the full
    // timeout.
    return ::poll(fds, count, timeoutMilliseconds);
}

int SystemV4l2Calls::stat(const std::string& path, struct stat* result) {
    return ::stat(path.c_str(), result);
}

}  // namespace av
