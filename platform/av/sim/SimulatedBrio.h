#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace av {

class CaptureDeviceFormat;

// The facts of a Logitech BRIO (USB 046d:085e) that a simulated camera needs: its model
// identifier, the unique identifier the system gives it at a USB location, and its format list.
class SimulatedBrio {
  public:
    // A BRIO on bus 0x14, port 2: unique identifier 0x14200000046d085e.
    static constexpr uint32_t defaultLocation = 0x14200000;

    static std::string modelID();  // "UVC Camera VendorID_1133 ProductID_2142"
    // "0x" + lowercase hex, not zero-padded, of (location << 32) | (vendor << 16) | product.
    static std::string uniqueID(uint32_t location);

    // A fresh copy of the camera's format list (new objects on every call), every frame rate
    // fixed, as the camera reports it.
    static std::vector<std::shared_ptr<CaptureDeviceFormat>> formats();
    // The same sizes and pixel formats, each with one frame-rate range from its fastest to its
    // slowest rate, as cameras with continuous frame intervals report them.
    static std::vector<std::shared_ptr<CaptureDeviceFormat>> rangedFormats();
};

}  // namespace av
