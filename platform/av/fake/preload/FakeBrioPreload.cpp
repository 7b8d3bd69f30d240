// An LD_PRELOAD library that puts the fake BRIO where a real one would be, for programs that
// cannot be handed the fake through the code's own seam: v4l2-ctl and GStreamer's v4l2src, to
// check that the fake acts as a camera does, and the extension itself, run end to end without a
// camera.
//
//     LD_PRELOAD=libholvane-fake-brio.so HOLVANE_FAKE_SYSFS=/tmp/sys v4l2-ctl --list-formats-ext
//
// The BRIO's nodes are those of the real camera: /dev/video0 its colour camera, /dev/video1 that
// camera's metadata, /dev/video2 its infrared camera (greyscale only) and /dev/video3 that one's
// metadata, all on one USB device. open hands out a memfd, so the caller's own mmap of the
// buffers works unchanged; ioctl, poll, ppoll, close, dup, dup2, dup3, fcntl's F_DUPFD, stat and
// fstat of those nodes are answered by the fake (a duplicate shares its original's buffer queue,
// as with the kernel's file handles), and fopen of a node's sysfs uevent gives the kernel's text.
// Frames come in real time. With HOLVANE_FAKE_SYSFS set, the library writes the camera's sysfs
// tree (a BRIO on bus 20, port 2: location 0x14200000) into that folder when it loads.
//
// The camera misbehaves on request:
//   HOLVANE_FAKE_USB2=1              the list a BRIO on a USB 2 port offers
//   HOLVANE_FAKE_DAMAGE=KINDS        "all" or names such as "truncated,bit-flips" (FrameDamage.h)
//   HOLVANE_FAKE_DAMAGE_PERCENT=N    the share of each stream's frames damaged (default 5)
//   HOLVANE_FAKE_REPORT=FILE         where each stream's end is reported, one line appended per
//                                    stream (standard error when damage is asked for and no file
//                                    is named)
//   HOLVANE_FAKE_BRIO_PICTURE=flat   frames of one colour instead of the test card
//
// An interposer has to keep its state in the process, so this file holds the one object that
// does; nothing of it is part of the product.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/av/fake/DamagePlan.h"
#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/FakeSysfs.h"
#include "platform/dispatch/Mutex.h"

namespace {

constexpr int nodeCount = 4;
// How long a poll of the fake and of real descriptors together waits on the real ones at a time.
constexpr int mixedPollSliceMilliseconds = 2;

struct Node {
    const char* path;
    unsigned minor;
    std::shared_ptr<av::FakeBrio> camera;
};

// One open of a node: every descriptor dup'ed from it shares it. The camera knows it by a
// descriptor of the library's own, so the caller may close the one it opened first.
struct OpenFile {
    Node* node = nullptr;
    int handle = -1;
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

int realClose(int fd) {
    static auto real = next<int (*)(int)>("close");
    return real(fd);
}

int realDupCloexec(int fd) {
    static auto real = next<int (*)(int, int, ...)>("fcntl");
    return real(fd, F_DUPFD_CLOEXEC, 0);
}

void report(const std::string& line) {
    const char* path = std::getenv("HOLVANE_FAKE_REPORT");
    if (path == nullptr || *path == '\0') {
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    static dispatch::Mutex writing;
    dispatch::MutexLock lock{writing};
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::optional<av::DamagePlan> damageFromEnvironment() {
    const char* kinds = std::getenv("HOLVANE_FAKE_DAMAGE");
    if (kinds == nullptr || *kinds == '\0') {
        return std::nullopt;
    }
    const char* percent = std::getenv("HOLVANE_FAKE_DAMAGE_PERCENT");
    auto plan = av::DamagePlan::parse(kinds, percent != nullptr ? percent : "5");
    if (!plan) {
        std::fprintf(stderr, "fake BRIO: HOLVANE_FAKE_DAMAGE: %s\n", plan.error().c_str());
        std::abort();
    }
    return *plan;
}

class Preload {
  public:
    Preload()
        : nodes_{{"/dev/video0", 0, colourCamera()},
                 {"/dev/video1", 1, camera(true, std::nullopt)},
                 {"/dev/video2", 2, camera(false, av::FakeBrio::brioInfraredFormats())},
                 {"/dev/video3", 3, camera(true, std::nullopt)}} {}

    // A program that exits with the camera open still has its streams reported.
    ~Preload() {
        std::set<std::shared_ptr<OpenFile>> open;
        {
            dispatch::MutexLock lock{mutex_};
            for (auto& [fd, file] : files_) {
                open.insert(file);
            }
            files_.clear();
        }
        for (const auto& file : open) {
            file->node->camera->closed(file->handle);
        }
    }

    void writeSysfs() {
        if (const char* root = std::getenv("HOLVANE_FAKE_SYSFS")) {
            av::FakeSysfs sysfs{root};
            sysfs.addUsbCamera({"video0", "video1", "video2", "video3"}, {});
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

    std::shared_ptr<OpenFile> fileOf(int fd) {
        dispatch::MutexLock lock{mutex_};
        auto found = files_.find(fd);
        return found == files_.end() ? nullptr : found->second;
    }

    int open(Node& node) {
        const int fd = ::memfd_create("fake-brio", MFD_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        auto file = std::make_shared<OpenFile>(OpenFile{&node, realDupCloexec(fd)});
        if (file->handle < 0) {
            realClose(fd);
            return -1;
        }
        node.camera->opened(file->handle);
        dispatch::MutexLock lock{mutex_};
        files_[fd] = std::move(file);
        return fd;
    }

    // A new descriptor of the same open file.
    void duplicated(int original, int copy) {
        dispatch::MutexLock lock{mutex_};
        auto found = files_.find(original);
        if (found != files_.end() && copy >= 0 && copy != original) {
            files_[copy] = found->second;
        }
    }

    // Before the descriptor goes: the open file ends with its last descriptor.
    void closing(int fd) {
        std::shared_ptr<OpenFile> last;
        {
            dispatch::MutexLock lock{mutex_};
            auto found = files_.find(fd);
            if (found == files_.end()) {
                return;
            }
            auto file = std::move(found->second);
            files_.erase(found);
            const bool shared = std::any_of(files_.begin(), files_.end(), [&](const auto& entry) {
                return entry.second == file;
            });
            if (!shared) {
                last = std::move(file);
            }
        }
        if (last) {
            last->node->camera->closed(last->handle);
            realClose(last->handle);
        }
    }

    static void describe(const Node& node, struct stat* result) {
        std::memset(result, 0, sizeof *result);
        result->st_mode = S_IFCHR | 0660;
        result->st_rdev = makedev(81, node.minor);
    }

    std::string ueventPath(const Node& node) const {
        return "/sys/dev/char/81:" + std::to_string(node.minor) + "/uevent";
    }

    Node nodes_[nodeCount];

  private:
    static std::shared_ptr<av::FakeBrio> colourCamera() {
        const char* usb2 = std::getenv("HOLVANE_FAKE_USB2");
        return camera(false,
                      usb2 != nullptr && std::strcmp(usb2, "1") == 0
                          ? std::optional{av::FakeBrio::brioUsb2Formats()}
                          : std::nullopt,
                      damageFromEnvironment());
    }

    static std::shared_ptr<av::FakeBrio> camera(
        bool metadata, std::optional<std::vector<av::V4l2PixelFormat>> formats,
        std::optional<av::DamagePlan> damage = std::nullopt) {
        av::FakeBrio::Options options;
        options.clock = monotonicNow;
        options.realTime = true;
        options.metadata = metadata;
        options.formats = std::move(formats);
        const char* picture = std::getenv("HOLVANE_FAKE_BRIO_PICTURE");
        if (picture != nullptr && std::strcmp(picture, "flat") == 0) {
            options.picture = av::FakeBrio::Picture::flat;
        }
        const char* named = std::getenv("HOLVANE_FAKE_REPORT");
        if (!metadata && (damage || (named != nullptr && *named != '\0'))) {
            options.onStreamEnd = report;
        }
        options.damage = std::move(damage);
        return std::make_shared<av::FakeBrio>(options);
    }

    dispatch::Mutex mutex_;
    std::map<int, std::shared_ptr<OpenFile>> files_ HOLVANE_GUARDED_BY(mutex_);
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

std::shared_ptr<OpenFile> fileOf(int fd) {
    auto* preload = loaded.load();
    return preload != nullptr ? preload->fileOf(fd) : nullptr;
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

int afterDup(int original, int copy) {
    if (auto* preload = loaded.load(); preload != nullptr && copy >= 0) {
        preload->duplicated(original, copy);
    }
    return copy;
}

// dup2 and dup3 close what `target` was, unless `fd` is no descriptor or is `target` itself.
void beforeReplacing(int fd, int target) {
    if (auto* preload = loaded.load();
        preload != nullptr && fd != target && fcntl(fd, F_GETFD) >= 0) {
        preload->closing(target);
    }
}

int realPoll(struct pollfd* fds, nfds_t count, int timeout) {
    static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return real(fds, count, timeout);
}

// The open file of each of the caller's descriptors that is a node (null for the others); empty,
// and nothing allocated, when none is, so that the call is the system's own. Every poll of a
// preloaded program comes here.
std::vector<std::shared_ptr<OpenFile>> filesAmong(const struct pollfd* fds, nfds_t count) {
    for (nfds_t first = 0; first < count; ++first) {
        auto file = fds[first].fd >= 0 ? fileOf(fds[first].fd) : nullptr;
        if (!file) {
            continue;
        }
        std::vector<std::shared_ptr<OpenFile>> files(count);
        files[first] = std::move(file);
        for (nfds_t index = first + 1; index < count; ++index) {
            files[index] = fds[index].fd >= 0 ? fileOf(fds[index].fd) : nullptr;
        }
        return files;
    }
    return {};
}

short fakeEvents(const OpenFile& file, short events, int timeoutMilliseconds) {
    return file.node->camera->poll(file.handle, events, timeoutMilliseconds);
}

// poll over descriptors of which some are the fake's (`files`, from filesAmong): the fake's are
// asked without waiting, the rest polled for a short slice at a time, until one is ready or the
// time is up. GStreamer polls the camera together with a descriptor of its own that wakes it to
// stop.
int pollMixed(struct pollfd* fds, nfds_t count, int timeoutMilliseconds,
              const std::vector<std::shared_ptr<OpenFile>>& files) {
    if (count == 1) {
        fds[0].revents = fakeEvents(*files[0], fds[0].events, timeoutMilliseconds);
        return fds[0].revents != 0 ? 1 : 0;
    }
    const auto deadline = monotonicNow() + std::chrono::milliseconds(timeoutMilliseconds);
    std::vector<pollfd> others(fds, fds + count);
    for (nfds_t index = 0; index < count; ++index) {
        if (files[index]) {
            others[index].fd = -1;  // poll skips negative descriptors
        }
    }
    while (true) {
        int ready = 0;
        for (nfds_t index = 0; index < count; ++index) {
            if (files[index]) {
                fds[index].revents = fakeEvents(*files[index], fds[index].events, 0);
                ready += fds[index].revents != 0 ? 1 : 0;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - monotonicNow())
                .count();
        const int slice =
            ready > 0 || (timeoutMilliseconds >= 0 && left <= 0)
                ? 0
                : (timeoutMilliseconds < 0
                       ? mixedPollSliceMilliseconds
                       : static_cast<int>(std::min<long long>(left, mixedPollSliceMilliseconds)));
        const int real = realPoll(others.data(), count, slice);
        if (real < 0) {
            return real;
        }
        for (nfds_t index = 0; index < count; ++index) {
            if (!files[index]) {
                fds[index].revents = others[index].revents;
                ready += others[index].revents != 0 ? 1 : 0;
            }
        }
        if (ready > 0 || (timeoutMilliseconds >= 0 && monotonicNow() >= deadline)) {
            return ready;
        }
    }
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
        preload->closing(fd);
    }
    return realClose(fd);
}

int dup(int fd) {
    static auto real = next<int (*)(int)>("dup");
    return afterDup(fd, real(fd));
}

int dup2(int fd, int target) {
    static auto real = next<int (*)(int, int)>("dup2");
    beforeReplacing(fd, target);
    return afterDup(fd, real(fd, target));
}

int dup3(int fd, int target, int flags) {
    static auto real = next<int (*)(int, int, int)>("dup3");
    beforeReplacing(fd, target);
    return afterDup(fd, real(fd, target, flags));
}

int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static auto real = next<int (*)(int, int, ...)>("fcntl");
    const int result = real(fd, command, argument);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) {
        return afterDup(fd, result);
    }
    return result;
}

int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static auto real = next<int (*)(int, int, ...)>("fcntl64");
    const int result = real != nullptr ? real(fd, command, argument) : fcntl(fd, command, argument);
    if (real != nullptr && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) {
        return afterDup(fd, result);
    }
    return result;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (auto file = fileOf(fd)) {
        return file->node->camera->ioctl(file->handle, request, argument);
    }
    static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, argument);
}

// glibc marks poll's array write-only, which it is not: the caller fills in fd and events.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(struct pollfd* fds, nfds_t count, int timeout) {
    const auto files = filesAmong(fds, count);
    if (files.empty()) {
        return realPoll(fds, count, timeout);
    }
    return pollMixed(fds, count, timeout, files);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    static auto real =
        next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    const auto files = filesAmong(fds, count);
    if (files.empty()) {
        return real(fds, count, timeout, mask);
    }
    // The signal mask is not honoured for the camera's part; no caller of a camera relies on it.
    const int milliseconds =
        timeout == nullptr
            ? -1
            : static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_nsec + 999'999) / 1'000'000);
    return pollMixed(fds, count, milliseconds, files);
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
    if (auto file = fileOf(fd)) {
        Preload::describe(*file->node, result);
        return 0;
    }
    static auto real = next<int (*)(int, struct stat*)>("fstat");
    return real(fd, result);
}

int fstat64(int fd, struct stat64* result) {
    if (auto file = fileOf(fd)) {
        Preload::describe(*file->node, reinterpret_cast<struct stat*>(result));
        return 0;
    }
    static auto real = next<int (*)(int, struct stat64*)>("fstat64");
    return real(fd, result);
}

FILE* fopen(const char* path, const char* mode) {
    auto* preload = loaded.load();
    for (int index = 0; preload != nullptr && path != nullptr && index < nodeCount; ++index) {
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
