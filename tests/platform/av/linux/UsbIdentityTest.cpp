/*
 * Checks how a camera's USB identity is built from the text files Linux exposes in sysfs. The
 * first tests cover the pure parts: packing bus and port chain into one 32-bit location, parsing
 * the hex ids, and forming the model and unique id texts. The fixture then writes a fake sysfs
 * tree in a temporary folder and reads whole identities back through it. The rule throughout is
 * that bad ids mean no identity, while a bad position only costs the location, which becomes 0.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/av/fake/FakeSysfs.h"
#include "platform/av/linux/UsbIdentity.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using av::FakeSysfs;
using av::UsbIdentity;

struct LocationCase {
    const char* busnum;
    const char* devpath;
    uint32_t location;
};

TEST(UsbIdentity, LocationPacksTheBusAndOnePortPerTier) {
    // The bus takes the top 8 bits and each port 4 bits from there down: bus 20 is 0x14 and port 2
    // follows, giving 0x14200000. Six ports fill the remaining 24 bits, hence the limits of 255,
    // 15 and six tiers. One trailing newline may be there or not; a second one is refused.
    const LocationCase cases[] = {
        {"20\n", "2\n", 0x14200000},               // a BRIO straight on bus 0x14, port 2
        {"1\n", "1.4.2\n", 0x01142000},            // behind two hubs
        {"255", "15.15.15.15.15.15", 0xFFFFFFFF},  // the most the rule holds
        {"3\n", "1.2.3.4.5.6\n", 0x03123456},
        // What the rule cannot hold gives location 0 (no location: only the fall-back finds it).
        {"256\n", "2\n", 0},             // bus above 255
        {"0\n", "2\n", 0},               // no bus 0
        {"20\n", "1.2.3.4.5.6.7\n", 0},  // seven tiers
        {"20\n", "16\n", 0},             // port above 15
        {"20\n", "0\n", 0},              // no port 0
        {"20\n", "\n", 0},               // no chain
        {"20\n", "1..2\n", 0},
        {"20\n", "1.2.\n", 0},
        {"x1\n", "2\n", 0},
        {"+20\n", "2\n", 0},
        {"20 \n", "2\n", 0},
        {"20\n", "2\n\n", 0},
        {"99999999999999999999\n", "2\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbIdentity::locationFrom(c.busnum, c.devpath), c.location)
            << "busnum " << c.busnum << " devpath " << c.devpath;
    }
}

TEST(UsbIdentity, IdsAreExactlyFourHexDigits) {
    EXPECT_EQ(UsbIdentity::parseID("046d\n"), 0x046D);
    EXPECT_EQ(UsbIdentity::parseID("085E"), 0x085E);
    // Several of these have exactly four characters, such as "-46d", " 46d" and "0x6d", so
    // counting characters is not enough. Signs, leading space and a 0x prefix are also what the C
    // library's number parsers would accept.
    for (const char* text :
         {"46d\n", "0046d\n", "zz6d\n", "-46d", "+46d", " 46d", "", "\n", "046d\n\n", "0x6d"}) {
        EXPECT_EQ(UsbIdentity::parseID(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(UsbIdentity, TextsNameTheModelInDecimalAndTheUniqueIDInHex) {
    const UsbIdentity brio{0x046D, 0x085E, 0x14200000};
    // 0x046D is 1133 and 0x085E is 2142 in decimal.
    EXPECT_EQ(brio.modelID(), "UVC Camera VendorID_1133 ProductID_2142");
    EXPECT_EQ(brio.uniqueID(), "0x14200000046d085e");
    // Vendor and product keep four digits each after the location, but leading zeros of the whole
    // number are dropped, so location 0 disappears from the text.
    EXPECT_EQ((UsbIdentity{0x046D, 0x085E, 0}).uniqueID(), "0x46d085e");
}

class UsbIdentityFromSysfs : public ::testing::Test {
  protected:
    // Declared before sysfs, which is built from its path; members are constructed in this order
    // and destroyed in reverse, so the folder outlives its user.
    TemporaryFolder folder{"holvane-sysfs"};
    FakeSysfs sysfs{folder.path()};
};

TEST_F(UsbIdentityFromSysfs, ReadsTheUsbDeviceAboveTheVideoNode) {
    // The default device stands for bus 20, port 2 with ids 046d and 085e, as the first
    // expectation below shows.
    sysfs.addNode("video0", FakeSysfs::UsbDevice{});
    FakeSysfs::UsbDevice hubs;
    hubs.busnum = "1\n";
    hubs.devpath = "1.4.2\n";
    sysfs.addNode("video2", hubs);

    EXPECT_EQ(UsbIdentity::read(folder.path(), "video0"),
              (UsbIdentity{0x046D, 0x085E, 0x14200000}));
    EXPECT_EQ(UsbIdentity::read(folder.path(), "video2"),
              (UsbIdentity{0x046D, 0x085E, 0x01142000}));
}

TEST_F(UsbIdentityFromSysfs, HostileFilesEndInNoIdentityOrNoLocation) {
    FakeSysfs::UsbDevice noVendor;
    noVendor.idVendor.reset();
    FakeSysfs::UsbDevice longVendor;
    // The text begins with a valid id, so a reader that cut it to four characters would wrongly
    // accept it.
    longVendor.idVendor = "046d046d046d046d046d046d046d046d046d046d046d046d046d046d046d046d046d\n";
    FakeSysfs::UsbDevice noBus;
    noBus.busnum.reset();
    FakeSysfs::UsbDevice hugeBus;
    // The number is well formed but does not fit the 8 bits of the bus, so the ids survive and the
    // location falls to 0.
    hugeBus.busnum = "300\n";
    sysfs.addNode("video0", noVendor);
    sysfs.addNode("video1", longVendor);
    sysfs.addNode("video2", noBus);
    sysfs.addNode("video3", hugeBus);
    sysfs.addNode("video4", std::nullopt);

    EXPECT_EQ(UsbIdentity::read(folder.path(), "video0"), std::nullopt);
    EXPECT_EQ(UsbIdentity::read(folder.path(), "video1"), std::nullopt);
    EXPECT_EQ(UsbIdentity::read(folder.path(), "video2"), (UsbIdentity{0x046D, 0x085E, 0}));
    EXPECT_EQ(UsbIdentity::read(folder.path(), "video3"), (UsbIdentity{0x046D, 0x085E, 0}));
    EXPECT_EQ(UsbIdentity::read(folder.path(), "video4"), std::nullopt);  // not on USB
    EXPECT_EQ(UsbIdentity::read(folder.path(), "video9"), std::nullopt);  // no such node
}

}  // namespace
