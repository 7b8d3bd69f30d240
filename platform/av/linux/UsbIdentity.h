#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace av {

// Who a USB camera is and where it is plugged, read from sysfs: the vendor and product ids and
// the location identifier, which packs the bus number into bits 31-24 and one 4-bit hub port
// number per tier from bit 23 downward (0 where the chain ends). A BRIO on bus 0x14, port 2 is at
// 0x14200000.
//
// Values sysfs gives that the rule cannot hold:
// - a vendor or product id that is missing or is not exactly four hexadecimal digits: the camera
//   has no USB identity at all (read() gives nothing), so nothing takes it for a BRIO;
// - a bus number that is missing, not decimal or not within 1-255, or a port chain that is
//   missing, longer than six tiers, or names a port outside 1-15: the camera's location is 0.
//   Location 0 names no port, so such a camera is never chosen by its location, only by the
//   fall-back that takes the one BRIO present.
struct UsbIdentity {
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint32_t locationID = 0;

    // The identity of the video node `node` (e.g. "video0") under sysfsRoot (normally "/sys").
    static std::optional<UsbIdentity> read(const std::filesystem::path& sysfsRoot,
                                           const std::string& node);

    // The pieces, each from one sysfs file's text (a trailing newline allowed).
    static std::optional<uint16_t> parseID(std::string_view text);
    static uint32_t locationFrom(std::string_view busnum, std::string_view devpath);

    // "UVC Camera VendorID_<vendor in decimal> ProductID_<product in decimal>".
    std::string modelID() const;
    // "0x" + lowercase hexadecimal of (location << 32) | (vendor << 16) | product.
    std::string uniqueID() const;

    friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

}  // namespace av
