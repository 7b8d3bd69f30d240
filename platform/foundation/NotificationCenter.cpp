#include "platform/foundation/NotificationCenter.h"

#include <atomic>

#include "platform/environment/Environment.h"

namespace foundation {

struct NotificationCenter::Observer {
    uint64_t id;
    std::string name;
    std::weak_ptr<const void> object;
    bool anyObject;
    Block block;
    // Set under the center's mutex, read without it by a post already under way.
    std::atomic<bool> removed{false};
};

namespace {
// Identity of the object behind two pointers, even after it is gone: both share its control
// block, which lives as long as the observer's weak reference does.
bool sameObject(const std::weak_ptr<const void>& observed,
                const std::shared_ptr<const void>& object) {
    return !observed.owner_before(object) && !object.owner_before(observed);
}
}  // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    return platform::Environment::current().notificationCenter;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name,
                                                          const std::shared_ptr<const void>& object,
                                                          Block block) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->anyObject = object == nullptr;
    observer->block = std::move(block);
    dispatch::MutexLock lock(mutex_);
    observer->id = nextID_++;
    observers_.push_back(observer);
    return Token{observer->id};
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Observer> gone;
    {
        dispatch::MutexLock lock(mutex_);
        for (auto it = observers_.begin(); it != observers_.end(); ++it) {
            if ((*it)->id == token.id) {
                gone = std::move(*it);
                gone->removed = true;
                observers_.erase(it);
                break;
            }
        }
    }
    // The block (and whatever it captured) is released outside the lock, since releasing it may
    // run destructors that come back here.
}

void NotificationCenter::post(const std::string& name, const std::shared_ptr<const void>& object) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        dispatch::MutexLock lock(mutex_);
        for (const auto& observer : observers_) {
            if (observer->name == name &&
                (observer->anyObject || sameObject(observer->object, object))) {
                matching.push_back(observer);
            }
        }
    }
    const Notification notification{name, object};
    for (const auto& observer : matching) {
        if (!observer->removed) {
            observer->block(notification);
        }
    }
}

size_t NotificationCenter::observerCount() const {
    dispatch::MutexLock lock(mutex_);
    return observers_.size();
}

}  // namespace foundation
