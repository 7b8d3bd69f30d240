/*
 * Finds the USB device folder that a video node belongs to in sysfs and turns its small text files
 * into numbers. read() follows the node's device link and climbs towards the root until a folder
 * has an idVendor file, then parses the ids strictly and the location leniently: bad ids give no
 * identity, a bad location gives 0. The two string methods build their names from those numbers
 * alone.
 */
#include "platform/av/linux/UsbIdentity.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace av {

namespace {

constexpr int maxTiers = 6;
constexpr uint32_t maxPort = 15;
constexpr uint32_t maxBus = 255;
// Hubs between the interface folder and the USB device folder: the interface is a child of the
// device, so one step is enough on real machines; a few more tolerate odd layouts.
constexpr int maxClimb = 4;
// Every file read here holds a few characters; more is not sysfs.
constexpr std::streamsize maxFileBytes = 64;

std::string_view trimmed(std::string_view text) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole text must be digits and fit 32 bits: "12a" stops early at the "a" and gives nothing,
// as do a sign, a space and an empty text.
std::optional<uint32_t> decimal(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(maxFileBytes) + 1, '\0');
    // One byte more than the limit is requested, so a count of 65 shows the file is too long. A
    // shorter file sets the stream's fail state, which is why the count decides and not the
    // stream.
    file.read(text.data(), maxFileBytes + 1);
    const auto count = file.gcount();
    if (count > maxFileBytes) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(count));
    return text;
}

}  // namespace

std::optional<uint16_t> UsbIdentity::parseID(std::string_view text) {
    text = trimmed(text);
    // The length is checked first because from_chars would also take fewer digits, such as "46d".
    if (text.size() != 4) {
        return std::nullopt;
    }
    uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

uint32_t UsbIdentity::locationFrom(std::string_view busnum, std::string_view devpath) {
    const auto bus = decimal(trimmed(busnum));
    if (!bus || *bus == 0 || *bus > maxBus) {
        return 0;
    }
    uint32_t location = *bus << 24;
    std::string_view chain = trimmed(devpath);
    int tier = 0;
    while (true) {
        const auto dot = chain.find('.');
        const auto port = decimal(chain.substr(0, dot));
        // An empty piece, as in "1..2", fails in decimal(). The tier test stops a seventh port,
        // whose shift would be 20 - 24, a negative amount.
        if (!port || *port == 0 || *port > maxPort || tier == maxTiers) {
            return 0;
        }
        // Bus "20" with devpath "2.3" gives 0x14000000, then 2 << 20 makes 0x14200000, then 3 <<
        // 16 makes 0x14230000.
        location |= *port << (20 - 4 * tier);
        ++tier;
        if (dot == std::string_view::npos) {
            return location;
        }
        chain.remove_prefix(dot + 1);
    }
}

std::optional<UsbIdentity> UsbIdentity::read(const std::filesystem::path& sysfsRoot,
                                             const std::string& node) {
    std::error_code error;
    // The links are resolved first, so that parent_path() climbs the real device tree and not the
    // class folder.
    auto folder =
        std::filesystem::canonical(sysfsRoot / "class" / "video4linux" / node / "device", error);
    if (error) {
        return std::nullopt;
    }
    for (int climb = 0; climb <= maxClimb && !folder.empty(); ++climb) {
        if (std::filesystem::exists(folder / "idVendor", error)) {
            const auto vendor = readSmallFile(folder / "idVendor");
            const auto product = readSmallFile(folder / "idProduct");
            const auto vendorID = vendor ? parseID(*vendor) : std::nullopt;
            const auto productID = product ? parseID(*product) : std::nullopt;
            if (!vendorID || !productID) {
                return std::nullopt;
            }
            const auto busnum = readSmallFile(folder / "busnum");
            const auto devpath = readSmallFile(folder / "devpath");
            const uint32_t location = busnum && devpath ? locationFrom(*busnum, *devpath) : 0;
            return UsbIdentity{*vendorID, *productID, location};
        }
        // The root is its own parent, so the climb ends there.
        if (folder == folder.parent_path()) {
            break;
        }
        folder = folder.parent_path();
    }
    return std::nullopt;
}

std::string UsbIdentity::modelID() const {
    return "UVC Camera VendorID_" + std::to_string(vendorID) + " ProductID_" +
           std::to_string(productID);
}

std::string UsbIdentity::uniqueID() const {
    // Each part is widened before its shift, since a 32-bit value cannot be shifted by 32.
    // Location 0x14200000, vendor 0x046d and product 0x085e give 0x14200000046d085e.
    const uint64_t id = (uint64_t{locationID} << 32) | (uint64_t{vendorID} << 16) | productID;
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

}  // namespace av
