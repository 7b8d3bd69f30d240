#pragma once

#include <string_view>

// Whether a text is well-formed UTF-8: no stray continuation bytes, no truncated or overlong
// sequences, no surrogates, nothing above U+10FFFF. The bus carries texts only in that form, so
// anything else is the caller's mistake, found before sending.
bool isUtf8(std::string_view text);
