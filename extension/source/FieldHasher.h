#pragma once

#include <cstddef>
#include <cstdint>

namespace holvane {

// Hashes a value's fields in order, so that equal values hash alike and a field's position
// matters ((1, 2) and (2, 1) differ). For in-memory dictionaries only; never stored.
class FieldHasher {
  public:
    FieldHasher& add(uint64_t field) {
        // 64-bit FNV-1a over the field's bytes, then a final mix so that small integers spread.
        for (int shift = 0; shift < 64; shift += 8) {
            state_ = (state_ ^ ((field >> shift) & 0xFF)) * 0x100000001B3ull;
        }
        return *this;
    }

    size_t value() const {
        uint64_t x = state_;
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }

  private:
    uint64_t state_ = 0xCBF29CE484222325ull;
};

}  // namespace holvane
