/*
 * Decodes the text one sequence at a time: the lead byte gives the length and the top bits, each
 * continuation byte adds six more, and the finished code point is then checked for range. An empty
 * text passes.
 */
#include "tools/holvane-camera-ctl/Utf8Text.h"

#include <array>
#include <cstdint>

bool isUtf8(std::string_view text) {
    size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        size_t length = 0;
        uint32_t point = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            point = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            point = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        // Tested before the continuation bytes are read, so the loop below stays inside the text.
        if (index + length > text.size()) {
            return false;
        }
        for (size_t next = 1; next < length; ++next) {
            const auto byte = static_cast<unsigned char>(text[index + next]);
            if ((byte & 0xc0) != 0x80) {
                return false;
            }
            point = (point << 6) | (byte & 0x3f);
        }
        // Indexed by sequence length: the lowest code point that needs that many bytes. The bytes
        // c0 af decode to 0x2f, below 0x80 for length 2, and are refused as overlong.
        constexpr std::array<uint32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return false;
        }
        index += length;
    }
    return true;
}
