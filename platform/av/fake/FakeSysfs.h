#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace av {

// A sysfs tree as the kernel lays it out for USB video nodes, written under a folder of the
// test's, so discovery can read cameras' identities from it: class/video4linux/<node> links to
// the node's folder below its USB interface, whose parent is the USB device with idVendor,
// idProduct, busnum and devpath. Every file holds what the test says, verbatim, so tests can also
// write what no kernel would.
class FakeSysfs {
  public:
    // Each file's text, or nothing to leave the file out.
    struct UsbDevice {
        std::optional<std::string> idVendor = "046d\n";
        std::optional<std::string> idProduct = "085e\n";
        std::optional<std::string> busnum = "20\n";
        std::optional<std::string> devpath = "2\n";
    };

    explicit FakeSysfs(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // A video node (e.g. "video0"); without a USB device it sits under a platform device.
    void addNode(const std::string& node, std::optional<UsbDevice> usb);
    // Nodes of one USB camera (a BRIO's colour, infrared and metadata nodes): one USB device, its
    // video interface holding every node, as uvcvideo registers them.
    void addUsbCamera(const std::vector<std::string>& nodes, const UsbDevice& usb);
    void removeNode(const std::string& node);

  private:
    void link(const std::filesystem::path& interface, const std::string& node);

    std::filesystem::path root_;
};

}  // namespace av
