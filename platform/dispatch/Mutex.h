#pragma once

#include <mutex>

// A mutex that clang's thread-safety analysis (-Wthread-safety) knows: a member marked
// HOLVANE_GUARDED_BY(mutex_) may be touched only under a MutexLock of that mutex, and the clang
// build refuses code that does otherwise. libstdc++'s std::mutex carries no such annotations.
// Other compilers see a plain std::mutex.

#if defined(__clang__)
#define HOLVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HOLVANE_THREAD_ANNOTATION(x)
#endif

#define HOLVANE_CAPABILITY(x) HOLVANE_THREAD_ANNOTATION(capability(x))
#define HOLVANE_SCOPED_CAPABILITY HOLVANE_THREAD_ANNOTATION(scoped_lockable)
#define HOLVANE_GUARDED_BY(x) HOLVANE_THREAD_ANNOTATION(guarded_by(x))
#define HOLVANE_ACQUIRE(...) HOLVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define HOLVANE_RELEASE(...) HOLVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define HOLVANE_REQUIRES(...) HOLVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define HOLVANE_EXCLUDES(...) HOLVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace dispatch {

class HOLVANE_CAPABILITY("mutex") Mutex {
  public:
    void lock() HOLVANE_ACQUIRE() { mutex_.lock(); }
    void unlock() HOLVANE_RELEASE() { mutex_.unlock(); }
    // Held only when it returns true: `if (mutex.try_lock()) { ...; mutex.unlock(); }`.
    bool try_lock() HOLVANE_THREAD_ANNOTATION(try_acquire_capability(true)) {
        return mutex_.try_lock();
    }

  private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope.
class HOLVANE_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) HOLVANE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() HOLVANE_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace dispatch
