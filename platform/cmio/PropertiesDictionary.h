#pragma once

#include <functional>
#include <map>
#include <string_view>
#include <variant>

#include "platform/cmio/PropertyName.h"
#include "platform/cmio/PropertyState.h"

namespace cmio {

// Property states by name: what a query answers, a write carries and a change notice announces.
using PropertiesDictionary = std::map<PropertyName, PropertyState, std::less<>>;

// The value of the named entry when the entry is there and its value is a T; null otherwise.
template <class T>
const T* valueAs(const PropertiesDictionary& dictionary, std::string_view property) {
    auto entry = dictionary.find(property);
    if (entry == dictionary.end() || !entry->second.value) {
        return nullptr;
    }
    return std::get_if<T>(&*entry->second.value);
}

}  // namespace cmio
