#pragma once

#include <compare>
#include <string_view>

namespace foundation {

// Orders two texts the way build versions are ordered: runs of decimal digits compare by their
// numeric value ("1.10" after "1.9", "10" after "9", "007" equal to "7"), every other byte by its
// value. No locale takes part, and the whole of both texts is compared.
std::weak_ordering compareNumerically(std::string_view left, std::string_view right);

}  // namespace foundation
