/*
 * Parses a mode text by consuming a view from the front: each step converts the digits up to the
 * next colon and shortens the view past it. The fields must therefore be read in the order they
 * are written, and the first that fails ends the reading with no result.
 */
#include "tools/holvane-camera-ctl/OutputText.h"

#include <charconv>

namespace {

template <typename Number>
bool field(std::string_view& text, Number& value, bool last) {
    // The last field takes all that remains, so a further colon or trailing character fails the
    // check below.
    const auto end = last ? text.size() : text.find(':');
    if (end == std::string_view::npos || end == 0) {
        return false;
    }
    const auto* first = text.data();
    const auto [stop, error] = std::from_chars(first, first + end, value);
    if (error != std::errc{} || stop != first + end) {
        return false;
    }
    text.remove_prefix(last ? end : end + 1);
    return true;
}

}  // namespace

std::optional<OutputText> OutputText::read(std::string_view text) {
    if (!text.starts_with("1:")) {
        return std::nullopt;
    }
    text.remove_prefix(2);
    OutputText output;
    if (!field(text, output.location, false) || !field(text, output.width, false) ||
        !field(text, output.height, false) || !field(text, output.milliFPS, true)) {
        return std::nullopt;
    }
    return output;
}

std::optional<OutputText> OutputText::ofStatus(std::string_view status) {
    const auto bar = status.find('|');
    if (bar == std::string_view::npos) {
        return std::nullopt;
    }
    return read(status.substr(bar + 1));
}
