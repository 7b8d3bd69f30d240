// An LD_PRELOAD library that puts the fake BRIO where a real one would be, for programs that
// cannot be handed the fake through the code's own seam: v4l2-ctl, to check that the fake acts
// as a camera does, and the extension itself, run end to end without a camera.
//
//     LD_PRELOAD=libholvane-fake-brio.so HOLVANE_FAKE_SYSFS=/tmp/sys v4l2-ctl --list-formats-ext
//
// /dev/video0 is the BRIO's video node and /dev/video1 its metadata node. open hands out a memfd,
// so the caller's own mmap of the buffers works unchanged; ioctl, poll, close, stat and fstat of
// those nodes are answered by the fake, and fopen of the node's sysfs uevent gives the kernel's
// text. Frames come in real time. With HOLVANE_FAKE_SYSFS set, the library writes the camera's
// sysfs tree (a BRIO on bus 20, port 2: location 0x14200000) into that folder when it loads.
//
// An interposer has to keep its state in the process, so this file holds the one object that
// does; nothing of it is part of the product.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/FakeSysfs.h"

namespace {

struct Node {
    const char* path;
    unsigned minor;
    std::shared_ptr<av::FakeBrio> camera;
};

std::chrono::nanoseconds monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::nanoseconds{int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec};
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

class Preload {
  public:
    Preload() : nodes_{{"/dev/video0", 0, camera(false)}, {"/dev/video1", 1, camera(true)}} {}

    void writeSysfs() {
        if (const char* root = std::getenv("HOLVANE_FAKE_SYSFS")) {
            av::FakeSysfs sysfs{root};
            sysfs.addNode("video0", av::FakeSysfs::UsbDevice{});
            sysfs.addNode("video1", av::FakeSysfs::UsbDevice{});
        }
    }

    Node* nodeOf(const char* path) {
        if (path == nullptr) {
            return nullptr;
        }
        for (auto& node : nodes_) {
            if (std::strcmp(node.path, path) == 0) {
                return &node;
            }
        }
        return nullptr;
    }

    Node* nodeOf(int fd) {
        std::lock_guard lock{mutex_};
        auto found = files_.find(fd);
        return found == files_.end() ? nullptr : found->second;
    }

    int open(Node& node) {
        const int fd = ::memfd_create("fake-brio", MFD_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        node.camera->opened(fd);
        std::lock_guard lock{mutex_};
        files_[fd] = &node;
        return fd;
    }

    void closed(int fd) {
        Node* node = nullptr;
        {
            std::lock_guard lock{mutex_};
            auto found = files_.find(fd);
            if (found == files_.end()) {
                return;
            }
            node = found->second;
            files_.erase(found);
        }
        node->camera->closed(fd);
    }

    static void describe(const Node& node, struct stat* result) {
        std::memset(result, 0, sizeof *result);
        result->st_mode = S_IFCHR | 0660;
        result->st_rdev = makedev(81, node.minor);
    }

    std::string ueventPath(const Node& node) const {
        return "/sys/dev/char/81:" + std::to_string(node.minor) + "/uevent";
    }

    Node nodes_[2];

  private:
    static std::shared_ptr<av::FakeBrio> camera(bool metadata) {
        av::FakeBrio::Options options;
        options.clock = monotonicNow;
        options.realTime = true;
        options.metadata = metadata;
        return std::make_shared<av::FakeBrio>(options);
    }

    std::mutex mutex_;
    std::map<int, Node*> files_;
};

// Set once the library's constructor has made the cameras; until then (and for calls the
// constructor itself makes) every call goes straight to the system.
std::atomic<Preload*> loaded{nullptr};

__attribute__((constructor)) void load() {
    static Preload preload;
    loaded.store(&preload);
    preload.writeSysfs();
}

Node* nodeOf(const char* path) {
    auto* preload = loaded.load();
    return preload != nullptr ? preload->nodeOf(path) : nullptr;
}

Node* nodeOf(int fd) {
    auto* preload = loaded.load();
    return preload != nullptr ? preload->nodeOf(fd) : nullptr;
}

int openNode(const char* path, int flags, mode_t mode, int (*real)(const char*, int, ...)) {
    if (auto* node = nodeOf(path)) {
        return loaded.load()->open(*node);
    }
    return real(path, flags, mode);
}

mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return openNode(path, flags, mode, real);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return openNode(path, flags, mode, real);
}

int __open_2(const char* path, int flags) {
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return openNode(path, flags, 0, real);
}

int __open64_2(const char* path, int flags) {
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return openNode(path, flags, 0, real);
}

int close(int fd) {
    if (auto* preload = loaded.load()) {
        preload->closed(fd);
    }
    static auto real = next<int (*)(int)>("close");
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (auto* node = nodeOf(fd)) {
        return node->camera->ioctl(fd, request, argument);
    }
    static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, argument);
}

// glibc marks poll's array write-only, which it is not: the caller fills in fd and events.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
int poll(struct pollfd* fds, nfds_t count, int timeout) {
    for (nfds_t index = 0; count == 1 && index < count; ++index) {
        const int fd = fds[index].fd;
        if (auto* node = nodeOf(fd)) {
            fds[index].revents = node->camera->poll(fd, fds[index].events, timeout);
            return fds[index].revents != 0 ? 1 : 0;
        }
    }
    static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return real(fds, count, timeout);
}
#pragma GCC diagnostic pop

int stat(const char* path, struct stat* result) {
    if (auto* node = nodeOf(path)) {
        Preload::describe(*node, result);
        return 0;
    }
    static auto real = next<int (*)(const char*, struct stat*)>("stat");
    return real(path, result);
}

int stat64(const char* path, struct stat64* result) {
    if (auto* node = nodeOf(path)) {
        Preload::describe(*node, reinterpret_cast<struct stat*>(result));
        return 0;
    }
    static auto real = next<int (*)(const char*, struct stat64*)>("stat64");
    return real(path, result);
}

int fstat(int fd, struct stat* result) {
    if (auto* node = nodeOf(fd)) {
        Preload::describe(*node, result);
        return 0;
    }
    static auto real = next<int (*)(int, struct stat*)>("fstat");
    return real(fd, result);
}

int fstat64(int fd, struct stat64* result) {
    if (auto* node = nodeOf(fd)) {
        Preload::describe(*node, reinterpret_cast<struct stat*>(result));
        return 0;
    }
    static auto real = next<int (*)(int, struct stat64*)>("fstat64");
    return real(fd, result);
}

FILE* fopen(const char* path, const char* mode) {
    auto* preload = loaded.load();
    for (int index = 0; preload != nullptr && path != nullptr && index < 2; ++index) {
        const Node& node = preload->nodes_[index];
        if (preload->ueventPath(node) == path) {
            const std::string text = "MAJOR=81\nMINOR=" + std::to_string(node.minor) +
                                     "\nDEVNAME=" + std::string(node.path + 5) + "\n";
            FILE* file = tmpfile();
            if (file != nullptr) {
                std::fputs(text.c_str(), file);
                std::rewind(file);
            }
            return file;
        }
    }
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    return fopen(path, mode);
}

}  // extern "C"
