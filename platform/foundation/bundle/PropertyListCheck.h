#pragma once

#include <cstddef>
#include <string_view>

namespace foundation {

// Looks over a property list's raw bytes, before the plist library reads them, for what that
// library cannot read without harm: it aborts on a dictionary key of UTF-16 text holding U+0000,
// recurses without a bound into nested arrays and dictionaries (and frees them the same way), and
// builds a binary list's shared objects anew for every reference to them, so a few hundred bytes
// can ask for billions of objects. Real Info.plists are nowhere near these limits.
class PropertyListCheck {
  public:
    // Nesting of a binary list, the root counting as one.
    static constexpr int maximumDepth = 256;
    // Objects a binary list becomes once every reference is built on its own.
    static constexpr std::size_t maximumObjects = 1 << 18;
    // Bytes of texts and data those objects hold.
    static constexpr std::size_t maximumContentBytes = 16 * 1024 * 1024;
    // An XML list is counted by what may open an array or a dictionary ("<array", "<dict"),
    // which bounds its nesting whatever comments or quotes surround them, ...
    static constexpr std::size_t maximumXmlContainers = 4096;
    // ... and by what may start a character reference, each of which the library resolves by
    // moving the rest of its text.
    static constexpr std::size_t maximumXmlReferences = 16384;

    // Whether the bytes are safe to hand to the plist library. A list it would refuse anyway may
    // pass or not; a binary list that is not well formed is not safe.
    static bool isSafeToRead(std::string_view data);
};

}  // namespace foundation
