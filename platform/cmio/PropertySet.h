#pragma once

#include <functional>
#include <set>

#include "platform/cmio/PropertyName.h"

namespace cmio {

// A set of property names, as asked for in a query or offered by a source. Lookups accept any
// string-like name.
using PropertySet = std::set<PropertyName, std::less<>>;

}  // namespace cmio
