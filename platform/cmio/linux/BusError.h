#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/cmio/Error.h"

namespace cmio {

// The case names of each error domain that a caller on the bus may receive, in the order of
// their codes.
using ErrorCases = std::map<std::string, std::vector<std::string>, std::less<>>;

// A refusal as a D-Bus error: named after the refusing error domain, with the case and its
// number as the message ("invalidSelection (0)").
struct BusError {
    std::string name;
    std::string message;

    // A domain that is no valid D-Bus error name travels under a fixed name, with the domain in
    // the message; a code without a known case name travels as its number alone.
    static BusError of(const Error& error, const ErrorCases& cases);

    friend bool operator==(const BusError&, const BusError&) = default;
};

}  // namespace cmio
