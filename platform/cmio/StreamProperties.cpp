/*
 * Stores a stream's typed properties as states in one dictionary and reads them back with their
 * types checked. The setters replace the whole entry and leave its attributes empty. The getters
 * treat a wrong type differently: an index reads as absent, a time as invalid.
 */
#include "platform/cmio/StreamProperties.h"

#include <limits>

namespace cmio {

// An index of 2^63 is stored as 9223372036854775807, where a plain cast would make it negative.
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
    const auto* number = valueAs<int64_t>(dictionary_, property::streamActiveFormatIndex);
    // Without this check the cast would turn -1 into 18446744073709551615.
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
    // Checked first because a null from valueAs() alone would not tell a missing entry from one
    // that holds no time.
    if (!dictionary_.contains(property)) {
        return std::nullopt;
    }
    const auto* time = valueAs<cm::Time>(dictionary_, property);
    return time ? *time : cm::Time::invalid();
}

}  // namespace cmio
