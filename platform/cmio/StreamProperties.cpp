#include "platform/cmio/StreamProperties.h"

#include <limits>

namespace cmio {

void StreamProperties::setActiveFormatIndex(uint64_t index) {
    // Indexes are small; one beyond int64 would be no index of any format list.
    auto value = index > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                     ? std::numeric_limits<int64_t>::max()
                     : static_cast<int64_t>(index);
    setPropertyState(PropertyState{value, std::nullopt}, property::streamActiveFormatIndex);
}

void StreamProperties::setFrameDuration(cm::Time duration) {
    setPropertyState(PropertyState{duration, std::nullopt}, property::streamFrameDuration);
}

void StreamProperties::setMaxFrameDuration(cm::Time duration) {
    setPropertyState(PropertyState{duration, std::nullopt}, property::streamMaxFrameDuration);
}

void StreamProperties::setPropertyState(PropertyState state, std::string_view property) {
    dictionary_.insert_or_assign(PropertyName(property), std::move(state));
}

std::optional<uint64_t> StreamProperties::activeFormatIndex() const {
    auto entry = dictionary_.find(property::streamActiveFormatIndex);
    if (entry == dictionary_.end() || !entry->second.value) {
        return std::nullopt;
    }
    const auto* number = std::get_if<int64_t>(&*entry->second.value);
    if (number == nullptr || *number < 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(*number);
}

std::optional<cm::Time> StreamProperties::frameDuration() const {
    return timeEntry(property::streamFrameDuration);
}

std::optional<cm::Time> StreamProperties::maxFrameDuration() const {
    return timeEntry(property::streamMaxFrameDuration);
}

std::optional<cm::Time> StreamProperties::timeEntry(std::string_view property) const {
    auto entry = dictionary_.find(property);
    if (entry == dictionary_.end()) {
        return std::nullopt;
    }
    if (entry->second.value) {
        if (const auto* time = std::get_if<cm::Time>(&*entry->second.value)) {
            return *time;
        }
    }
    return cm::Time::invalid();
}

}  // namespace cmio
