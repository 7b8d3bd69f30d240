#pragma once

#include <functional>
#include <map>

#include "platform/cmio/PropertyName.h"
#include "platform/cmio/PropertyState.h"

namespace cmio {

// Property states by name: what a query answers, a write carries and a change notice announces.
using PropertiesDictionary = std::map<PropertyName, PropertyState, std::less<>>;

}  // namespace cmio
