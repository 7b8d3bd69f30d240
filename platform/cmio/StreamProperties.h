#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/cm/Time.h"
#include "platform/cmio/PropertiesDictionary.h"

namespace cmio {

// A stream's answer to a property query, or what a client writes to a stream: the standard
// active format index, frame duration and maximum frame duration, and any other states by name.
class StreamProperties {
  public:
    explicit StreamProperties(PropertiesDictionary dictionary)
        : dictionary_(std::move(dictionary)) {}

    void setActiveFormatIndex(uint64_t index);
    void setFrameDuration(cm::Time duration);
    void setMaxFrameDuration(cm::Time duration);
    void setPropertyState(PropertyState state, std::string_view property);

    // Present when the entry exists. An entry that holds no non-negative integer gives nothing
    // here although it is present in the dictionary, so a reader that must refuse it checks the
    // dictionary as well.
    std::optional<uint64_t> activeFormatIndex() const;
    // Present when the entry exists; an entry that holds no time reads as an invalid time, as a
    // malformed time does anywhere else.
    std::optional<cm::Time> frameDuration() const;
    std::optional<cm::Time> maxFrameDuration() const;

    const PropertiesDictionary& propertiesDictionary() const { return dictionary_; }

  private:
    std::optional<cm::Time> timeEntry(std::string_view property) const;

    PropertiesDictionary dictionary_;
};

}  // namespace cmio
