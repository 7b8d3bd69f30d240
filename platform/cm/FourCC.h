#pragma once

#include <cstdint>

namespace cm {

// A four-character code, as pixel formats, media subtypes and transport types are named.
using FourCC = uint32_t;

constexpr FourCC fourCC(const char (&code)[5]) {
    return (static_cast<FourCC>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<FourCC>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<FourCC>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<FourCC>(static_cast<unsigned char>(code[3]));
}

// 4:2:0 bi-planar YpCbCr (NV12), video range and full range.
constexpr FourCC pixelFormat420v = fourCC("420v");
constexpr FourCC pixelFormat420f = fourCC("420f");

static_assert(pixelFormat420v == 0x34323076);

}  // namespace cm
