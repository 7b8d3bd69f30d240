/*
 * Parses one fixed mount table and checks two questions asked of it: which mount a path resolves
 * through, and which mounts can still be reached. The confinement test relies on both answers, so
 * the sample lines hold the awkward cases: a mount point with an escaped space, a read-only
 * superblock and a mount buried by a later one.
 */
#include "tests/support/systemd/MountTable.h"

#include <gtest/gtest.h>

namespace {

// A sandboxed service's view, cut down: a read-only root, a folder bound writable below it, a
// private /tmp over a mount that was under the old one, and a path with a space in it.
constexpr const char* mountinfo =
    "94 72 254:0 / / ro,nosuid,relatime shared:1 - ext4 /dev/vda rw\n"
    "97 94 0:22 / /sys rw,nosuid shared:3 - sysfs sysfs ro\n"
    "114 94 0:41 / /tmp/session/doc rw,nosuid shared:25 - fuse.portal portal rw\n"
    "115 94 0:42 / /run ro,nosuid,relatime shared:26 - tmpfs tmpfs rw\n"
    "126 115 0:42 /home/.config/app /run/home/.config/app rw,nosuid master:27 - tmpfs tmpfs rw\n"
    "127 94 254:0 /tmp/systemd-private-1/tmp /tmp rw,nosuid - ext4 /dev/vda rw\n"
    "128 94 0:50 / /media/a\\040b rw - tmpfs tmpfs rw\n";

TEST(MountTable, FindsTheMountEachPathResolvesThrough) {
    const auto table = MountTable::parse(mountinfo);
    ASSERT_EQ(table.mounts().size(), 7u);
    struct Case {
        const char* path;
        const char* point;
        bool readOnly;
    };
    // Either option list can make a mount read-only: /sys is rw as mounted but ro in its
    // superblock, /run the reverse. Matching goes by whole path components, so .config/application
    // falls back to /run and not to .config/app.
    for (const Case& c :
         {Case{"/usr/bin", "/", true}, Case{"/sys/fs", "/sys", true},
          Case{"/run/home", "/run", true},
          Case{"/run/home/.config/app/defaults.json", "/run/home/.config/app", false},
          Case{"/run/home/.config/application", "/run", true},
          Case{"/tmp/session/doc/x", "/tmp", false}, Case{"/media/a b/c", "/media/a b", false}}) {
        const auto mount = table.covering(c.path);
        ASSERT_TRUE(mount) << c.path;
        EXPECT_EQ(mount->point, c.point) << c.path;
        EXPECT_EQ(mount->readOnly, c.readOnly) << c.path;
    }
    // The root is the fourth field, the folder inside the file system that is mounted here; it
    // tells a private /tmp from the shared one on the same device.
    EXPECT_EQ(table.covering("/tmp")->root, "/tmp/systemd-private-1/tmp");
}

// Seven mounts are parsed and six remain: /tmp/session/doc came before the mount on /tmp, which
// now covers it. /run/home/.config/app stays, since it was mounted after /run.
TEST(MountTable, AMountUnderALaterOneIsHidden) {
    std::vector<std::string> points;
    for (const auto& mount : MountTable::parse(mountinfo).visible()) {
        points.push_back(mount.point.string());
    }
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/sys", "/run", "/run/home/.config/app",
                                                "/tmp", "/media/a b"}));
}

}  // namespace
