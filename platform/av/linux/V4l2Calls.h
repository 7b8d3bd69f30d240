#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace av {

// The system calls a V4L2 device node is reached through, and nothing else: the one seam between
// the capture back-end and the kernel, so that tests can put a fake camera behind it. Each call
// returns what the system call returns and reports failures through errno, exactly as the system
// call does. Thread-safe.
class V4l2Calls {
  public:
    virtual ~V4l2Calls() = default;

    virtual int open(const std::string& path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) = 0;
    virtual int stat(const std::string& path, struct stat* result) = 0;
};

}  // namespace av
