/*
 * Maps each kind of frame damage to its text name and back, and sorts the kinds by whether they
 * need JPEG data. nameOf() is the single source of the names, since the reverse lookup compares
 * against it.
 */
#include "platform/av/fake/FrameDamage.h"

namespace av {

std::string_view nameOf(FrameDamage damage) {
    switch (damage) {
        case FrameDamage::truncated:
            return "truncated";
        case FrameDamage::bitFlips:
            return "bit-flips";
        case FrameDamage::samplingByte:
            return "sampling-byte";
        case FrameDamage::tableIdByte:
            return "table-id-byte";
        case FrameDamage::sizeByte:
            return "size-byte";
        case FrameDamage::missingHuffmanTables:
            return "missing-dht";
        case FrameDamage::missingQuantisationTables:
            return "missing-dqt";
        case FrameDamage::otherSize:
            return "other-size";
        case FrameDamage::subsamplingChange:
            return "subsampling-change";
        case FrameDamage::emptyPayload:
            return "bytesused-0";
        case FrameDamage::errorFlag:
            return "error-flag";
        case FrameDamage::sequenceGap:
            return "sequence-gap";
    }
    // Reached only by a value outside the enumeration; with no default above, compilers can warn
    // when a new kind lacks a name.
    return "unknown";
}

std::optional<FrameDamage> frameDamageNamed(std::string_view name) {
    // "bit-flips" gives bitFlips, while "unknown" matches no kind and gives nothing. A kind left
    // out of allFrameDamages cannot be found by name.
    for (const auto damage : allFrameDamages) {
        if (nameOf(damage) == name) {
            return damage;
        }
    }
    return std::nullopt;
}

bool needsJpeg(FrameDamage damage) {
    switch (damage) {
        case FrameDamage::truncated:
        case FrameDamage::emptyPayload:
        case FrameDamage::errorFlag:
        case FrameDamage::sequenceGap:
            return false;
        // A new kind counts as JPEG-only until it is listed above.
        default:
            return true;
    }
}

}  // namespace av
