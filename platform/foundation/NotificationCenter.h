#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace foundation {

// A process-wide broadcast of named notifications to block observers. Any thread may add or
// remove observers and post; a block runs on the posting thread, synchronously within post(), so
// a block that has work for its own queue posts it there. A block may itself post, add or remove
// observers (its own included). An observer removed before or during a post is not called from
// that point on.
class NotificationCenter {
  public:
    struct Notification {
        std::string name;
        // The object the notification is about (a session, a device); null for none.
        std::shared_ptr<const void> object;
    };

    using Block = std::function<void(const Notification&)>;

    // Identifies one observer for removeObserver. A default token names no observer.
    struct Token {
        uint64_t id = 0;
        friend bool operator==(const Token&, const Token&) = default;
    };

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The installed environment's default center.
    static std::shared_ptr<NotificationCenter> defaultCenter();

    // Calls block for every notification of that name whose object is this one (by identity;
    // null object: any object). The object is held weakly: observing never keeps it alive.
    Token addObserver(std::string name, const std::shared_ptr<const void>& object, Block block);
    // Removing an unknown or already removed token does nothing.
    void removeObserver(Token token);
    void post(const std::string& name, const std::shared_ptr<const void>& object);

    size_t observerCount() const;

  private:
    struct Observer;

    mutable dispatch::Mutex mutex_;
    uint64_t nextID_ HOLVANE_GUARDED_BY(mutex_) = 1;
    std::vector<std::shared_ptr<Observer>> observers_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace foundation
