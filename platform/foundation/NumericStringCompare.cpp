#include "platform/foundation/NumericStringCompare.h"

#include <cstddef>

namespace foundation {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The run of digits starting at position, without its leading zeros; position moves past it.
std::string_view digitRun(std::string_view text, std::size_t& position) {
    std::size_t start = position;
    while (position < text.size() && isDigit(text[position])) {
        ++position;
    }
    std::string_view run = text.substr(start, position - start);
    std::size_t zeros = run.find_first_not_of('0');
    return zeros == std::string_view::npos ? std::string_view{} : run.substr(zeros);
}

}  // namespace

std::weak_ordering compareNumerically(std::string_view left, std::string_view right) {
    std::size_t l = 0;
    std::size_t r = 0;
    while (l < left.size() && r < right.size()) {
        if (isDigit(left[l]) && isDigit(right[r])) {
            // Compared as texts, so runs longer than any integer type still order by value.
            std::string_view a = digitRun(left, l);
            std::string_view b = digitRun(right, r);
            if (a.size() != b.size()) {
                return a.size() <=> b.size();
            }
            if (auto order = a <=> b; order != 0) {
                return order;
            }
            continue;
        }
        auto a = static_cast<unsigned char>(left[l]);
        auto b = static_cast<unsigned char>(right[r]);
        if (a != b) {
            return a <=> b;
        }
        ++l;
        ++r;
    }
    return (left.size() - l) <=> (right.size() - r);
}

}  // namespace foundation
