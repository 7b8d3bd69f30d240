/*
 * Splits the path at its separators into a stack of segments, resolves dot segments on that stack
 * as it goes, then joins what is left. No file system is consulted.
 */
#include "platform/foundation/StandardizedPath.h"

#include <vector>

namespace foundation {

std::string standardizedPath(std::string_view path) {
    const bool absolute = path.starts_with('/');
    if (absolute) {
        path.remove_prefix(1);
    }
    std::vector<std::string_view> segments;
    bool endsInFolder = false;
    while (true) {
        const size_t end = path.find('/');
        const std::string_view segment = path.substr(0, end);
        const bool last = end == std::string_view::npos;
        if (segment == "..") {
            // With "/a/b/../c" the stack holds a and b, b is popped, and c gives "/a/c". A kept
            // ".." is not popped, so "../../x" stays whole.
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else if (!absolute) {
                segments.push_back(segment);
            }
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        if (last) {
            // A location that ends in a dot segment names a folder, written with a final
            // separator like any other.
            endsInFolder = segment == "." || segment == "..";
            break;
        }
        path.remove_prefix(end + 1);
    }
    // The empty segment stands for the final separator, which is cut off below. Without it "/a//."
    // would lose its own empty segment and differ from "/a//".
    if (endsInFolder) {
        segments.emplace_back();
    }

    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += segments[i];
    }
    if (result.size() > 1 && result.ends_with('/')) {
        result.pop_back();
    }
    return result;
}

}  // namespace foundation
