#pragma once

#include <string>
#include <string_view>

namespace foundation {

// The path of a file location once standardised: every "." segment dropped and every ".."
// segment taken back together with the segment before it (at the root of an absolute path there
// is nothing to take back; a relative path keeps the ".." segments it cannot resolve). Nothing
// else changes: empty segments ("//") stay, and the one separator that marks a folder is left
// off, as a location's path gives it ("/a/b/" and "/a/b/." are "/a/b"; "/" stays "/").
std::string standardizedPath(std::string_view path);

}  // namespace foundation
