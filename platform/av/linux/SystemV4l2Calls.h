/*
 * Declares the V4l2Calls implementation that stands for the real kernel where a test would use a
 * fake camera; it holds no data of its own, so one object can serve several devices.
 */
#pragma once

#include "platform/av/linux/V4l2Calls.h"

namespace av {

// The kernel's own calls.
class SystemV4l2Calls final : public V4l2Calls {
  public:
    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMilliseconds) override;
    int stat(const std::string& path, struct stat* result) override;
};

}  // namespace av
