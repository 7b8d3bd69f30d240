/*
 * Builds a folder tree that reads like sysfs, with real directories, small text files and
 * symlinks. Adding a node, with or without a USB device, creates its device folders first and then
 * goes through link(), which ties the node's folder to its interface and to the class folder. No
 * state is kept beyond the root path; the tree on disk is the record.
 */
#include "platform/av/fake/FakeSysfs.h"

#include <fstream>

namespace av {

namespace {
void write(const std::filesystem::path& path, const std::optional<std::string>& text) {
    if (text) {
        std::ofstream(path, std::ios::binary) << *text;
    }
}
}  // namespace

FakeSysfs::FakeSysfs(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_ / "class" / "video4linux");
}

void FakeSysfs::addNode(const std::string& node, std::optional<UsbDevice> usb) {
    if (usb) {
        // Each node has a USB device of its own.
        addUsbCamera({node}, *usb);
        return;
    }
    // "video0" gives devices/platform/camera-video0/camera-video0:1.0. No identity files are
    // written there, so a reader climbing from the interface finds no idVendor.
    const auto parent = root_ / "devices" / "platform" / ("camera-" + node);
    link(parent / (parent.filename().string() + ":1.0"), node);
}

void FakeSysfs::addUsbCamera(const std::vector<std::string>& nodes, const UsbDevice& usb) {
    if (nodes.empty()) {
        return;
    }
    // The folder's name only has to be unique.
    const auto parent = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / ("usb-" + nodes[0]);
    std::filesystem::create_directories(parent);
    write(parent / "idVendor", usb.idVendor);
    write(parent / "idProduct", usb.idProduct);
    write(parent / "busnum", usb.busnum);
    write(parent / "devpath", usb.devpath);
    const auto interface = parent / (parent.filename().string() + ":1.0");
    for (const auto& node : nodes) {
        link(interface, node);
    }
}

void FakeSysfs::link(const std::filesystem::path& interface, const std::string& node) {
    const auto folder = interface / "video4linux" / node;
    std::filesystem::create_directories(folder);
    // Creating a symlink fails where one exists, so the old one goes first; remove() accepts a
    // missing path and deletes the link, not its target.
    std::filesystem::remove(folder / "device");
    std::filesystem::create_directory_symlink(interface, folder / "device");
    const auto link = root_ / "class" / "video4linux" / node;
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(folder, link);
}

// Only the class link goes. The folders under devices stay, and adding the node again reuses them.
void FakeSysfs::removeNode(const std::string& node) {
    std::filesystem::remove(root_ / "class" / "video4linux" / node);
}

}  // namespace av
