#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/av/CaptureDeviceFormat.h"

namespace av::sim {

// The format list and identity facts of a real BRIO, as the simulated camera reports them. The
// list is compiled into the program from the project's brio-formats.json.
struct BrioFormatList {
    static constexpr uint16_t vendorID = 0x046D;
    static constexpr uint16_t productID = 0x085E;

    std::string modelID;
    // An example of uniqueID(), as the data states it.
    std::string uniqueIDExample;
    // In the camera's reporting order; fresh objects from every parse.
    std::vector<std::shared_ptr<CaptureDeviceFormat>> formats;

    // The embedded list. The data is part of the build and its test, so a failure to read it is
    // a broken build and terminates.
    static BrioFormatList embedded();

    // Reads a list in the data file's layout; the error names the first thing that is wrong.
    static std::expected<BrioFormatList, std::string> parse(std::string_view json);

    // The capture unique identifier of a BRIO at a USB location: "0x" and the lowercase
    // hexadecimal, without leading zeros, of location << 32 | vendor << 16 | product.
    static std::string uniqueID(uint32_t locationID);
};

}  // namespace av::sim
