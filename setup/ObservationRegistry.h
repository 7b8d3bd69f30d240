#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace holvane {

// The observers of an object's properties: whoever draws from the properties registers here and
// hears about each change, with what the object passes along (which property changed, say). An
// observer stays registered as long as its Observation lives, may end its own or another's
// observation while it is being told, and is not told again once its Observation is gone.
// Confined to one queue, like the object that owns it.
template <typename... Change>
class ObservationRegistry {
    using Observers = std::map<uint64_t, std::function<void(Change...)>>;

  public:
    class Observation {
      public:
        Observation() = default;
        Observation(std::weak_ptr<Observers> observers, uint64_t id)
            : observers_(std::move(observers)), id_(id) {}
        Observation(Observation&& other) noexcept
            : observers_(std::move(other.observers_)), id_(std::exchange(other.id_, 0)) {}
        Observation& operator=(Observation&& other) noexcept {
            if (this != &other) {
                end();
                observers_ = std::move(other.observers_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation() { end(); }

        void end() {
            if (auto observers = observers_.lock()) {
                observers->erase(id_);
            }
            observers_.reset();
            id_ = 0;
        }

      private:
        std::weak_ptr<Observers> observers_;
        uint64_t id_ = 0;
    };

    [[nodiscard]] Observation observe(std::function<void(Change...)> observer) {
        const uint64_t id = ++lastId_;
        observers_->emplace(id, std::move(observer));
        return Observation(observers_, id);
    }

    void notify(Change... change) const {
        std::vector<uint64_t> ids;
        ids.reserve(observers_->size());
        for (const auto& entry : *observers_) {
            ids.push_back(entry.first);
        }
        for (uint64_t id : ids) {
            auto it = observers_->find(id);
            if (it == observers_->end()) {
                continue;
            }
            // A copy, so that an observer that ends its own observation is not destroyed while
            // it runs.
            auto observer = it->second;
            observer(change...);
        }
    }

  private:
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    uint64_t lastId_ = 0;
};

}  // namespace holvane
