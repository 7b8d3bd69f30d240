/*
 * These tests cover how a bundle is located around an executable and how its Info.plist becomes a
 * dictionary. Most of them build a bundle in a temporary folder, open it by its location and look
 * at both the dictionary and the reason for a failure. A file that is missing, unreadable,
 * malformed or too large still yields a bundle, with an empty dictionary and a failure that tells
 * the cases apart. The last tests look at the running test program itself.
 */
#include "platform/foundation/bundle/Bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/bundle/ProcessInfo.h"
#include "tests/platform/foundation/bundle/LibraryPlist.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using foundation::Bundle;
using foundation::InfoDictionary;
using foundation::InfoPlist;

// Wraps the body in the header and root element of an XML property list. The body goes in
// unchanged, so a test can pass one that is not well formed.
std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// A bundle folder "Name.app" whose Info.plist holds contents (none written when empty).
std::filesystem::path makeBundle(const TemporaryFolder& folder, const std::string& contents,
                                 const std::string& name = "Sample.app") {
    const auto bundle = folder.path() / name;
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    // The folders exist either way, so an empty text stands for a bundle that merely lacks its
    // Info.plist.
    if (!contents.empty()) {
        std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary) << contents;
    }
    return bundle;
}

TEST(Bundle, LocationOfAnExecutableIsTheAppFolderAroundContentsMacOS) {
    struct Case {
        std::string executable;
        std::string location;
    };
    // Only an executable directly in Contents/MacOS of a folder named "something.app" belongs to a
    // bundle. One folder deeper, a missing ".app", other letter case or a bare ".app" without a
    // name each fall back to the folder that holds the executable.
    const std::vector<Case> cases = {
        {"/Applications/Holvane Camera.app/Contents/MacOS/holvane-camera",
         "/Applications/Holvane Camera.app"},
        {"/a/b/Other.app/Contents/MacOS/tool", "/a/b/Other.app"},
        {"/opt/bin/tool", "/opt/bin"},
        {"/a/Other.app/Contents/MacOS/nested/tool", "/a/Other.app/Contents/MacOS/nested"},
        {"/a/Other/Contents/MacOS/tool", "/a/Other/Contents/MacOS"},
        {"/a/Other.app/contents/macos/tool", "/a/Other.app/contents/macos"},
        {"/a/.app/Contents/MacOS/tool", "/a/.app/Contents/MacOS"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bundle::locationForExecutable(c.executable), c.location) << c.executable;
    }
}

TEST(Bundle, ReadsTheInfoDictionaryFromContentsInfoPlist) {
    TemporaryFolder folder;
    const auto location =
        makeBundle(folder, xmlPlist("<dict><key>CFBundleVersion</key><string>1.10</string>"
                                    "<key>CFBundleIdentifier</key><string>local.example</string>"
                                    "<key>Count</key><integer>-3</integer>"
                                    "<key>Flag</key><true/>"
                                    "<key>List</key><array><string>x</string></array></dict>"));
    const auto bundle = Bundle::bundleWithURL(location);
    EXPECT_EQ(bundle->bundleURL(), location);
    EXPECT_EQ(bundle->infoDictionaryFailure(), std::nullopt);
    EXPECT_EQ(bundle->infoDictionary().stringForKey("CFBundleVersion"), "1.10");
    // Checked first with an assertion because the lookup gives a null pointer for an absent key,
    // and the next line dereferences it.
    ASSERT_NE(bundle->objectForInfoDictionaryKey("Count"), nullptr);
    EXPECT_EQ(*bundle->objectForInfoDictionaryKey("Count"), InfoDictionary::Value(int64_t{-3}));
    EXPECT_EQ(*bundle->objectForInfoDictionaryKey("Flag"), InfoDictionary::Value(true));
    // An array is known to be present, but it is represented only as another kind, without its
    // items.
    EXPECT_EQ(*bundle->objectForInfoDictionaryKey("List"),
              InfoDictionary::Value(InfoDictionary::OtherKind{}));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Absent"), nullptr);
}

TEST(Bundle, ReadsBinaryPropertyLists) {
    plist_t root = plist_new_dict();
    // The dictionary takes over the string node, so the node is not freed on its own.
    plist_dict_set_item(root, "CFBundleVersion", plist_new_string("42"));
    const std::string binary = binaryPlistFromLibrary(root);
    // Without this check, a failed conversion would make a bundle with no Info.plist and hide the
    // real cause.
    ASSERT_FALSE(binary.empty());

    TemporaryFolder folder;
    const auto bundle = Bundle::bundleWithURL(makeBundle(folder, binary));
    EXPECT_EQ(bundle->infoDictionary().stringForKey("CFBundleVersion"), "42");
}

TEST(Bundle, BadInfoPlistLeavesAnEmptyDictionaryAndSaysWhy) {
    struct Case {
        std::string name;
        std::string contents;
        InfoPlist::Failure failure;
    };
    // The first 150 characters of "truncated" end inside the opening plist tag. "bytes" has the
    // binary signature followed by three stray bytes, with its length given because one of them is
    // zero. "array" is a valid property list whose top level is not a dictionary.
    const std::vector<Case> cases = {
        {"missing", "", InfoPlist::Failure::missing},
        {"text", "CFBundleVersion = 3", InfoPlist::Failure::notAPropertyList},
        {"truncated", xmlPlist("<dict><key>CFBundleVersion</key><string>3").substr(0, 150),
         InfoPlist::Failure::notAPropertyList},
        {"bytes", std::string("bplist00\xff\x00\x13", 11), InfoPlist::Failure::notAPropertyList},
        {"array", xmlPlist("<array><string>3</string></array>"),
         InfoPlist::Failure::notADictionary},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a bundle of its own, since all share one temporary folder and an earlier
        // Info.plist would otherwise remain.
        const auto bundle = Bundle::bundleWithURL(makeBundle(folder, c.contents, c.name + ".app"));
        EXPECT_EQ(bundle->infoDictionaryFailure(), c.failure);
        EXPECT_TRUE(bundle->infoDictionary().empty());
        EXPECT_EQ(bundle->infoDictionary().stringForKey("CFBundleVersion"), std::nullopt);
    }
}

TEST(Bundle, InfoPlistLargerThanAnyRealOneIsRefusedUnread) {
    const std::string head = xmlPlist("<dict><key>CFBundleVersion</key><string>3</string></dict>");
    TemporaryFolder folder;
    // Padded with blanks after the end, which a reader would skip: only the size refuses it.
    const std::string largest = head + std::string(InfoPlist::maximumSize - head.size(), ' ');
    // Exactly the maximum size is still read, padding included.
    EXPECT_EQ(Bundle::bundleWithURL(makeBundle(folder, largest, "Largest.app"))
                  ->infoDictionary()
                  .stringForKey("CFBundleVersion"),
              "3");
    // A single blank more exceeds the limit, and the file is reported as no property list.
    const auto bundle = Bundle::bundleWithURL(makeBundle(folder, largest + " ", "Larger.app"));
    EXPECT_EQ(bundle->infoDictionaryFailure(), InfoPlist::Failure::notAPropertyList);
    EXPECT_TRUE(bundle->infoDictionary().empty());
}

TEST(Bundle, InfoPlistThatCannotBeReadIsUnreadable) {
    TemporaryFolder folder;
    const auto location = makeBundle(folder, "");
    // A folder in place of the file exists but cannot be read as one, which must be told apart
    // from a missing file.
    std::filesystem::create_directories(location / "Contents" / "Info.plist");
    EXPECT_EQ(Bundle::bundleWithURL(location)->infoDictionaryFailure(),
              InfoPlist::Failure::unreadable);
}

TEST(Bundle, VersionThatIsNotTextIsNoVersion) {
    const std::vector<std::string> values = {"<integer>10</integer>",
                                             "<real>1.5</real>",
                                             "<true/>",
                                             "<data>AAE=</data>",
                                             "<array><string>10</string></array>",
                                             "<dict><key>a</key><string>10</string></dict>"};
    TemporaryFolder folder;
    int index = 0;
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        std::string name = "V";
        // Names the bundles V0.app, V1.app and so on, so each value is read from its own
        // Info.plist.
        name.append(std::to_string(index++)).append(".app");
        const auto bundle = Bundle::bundleWithURL(makeBundle(
            folder, xmlPlist("<dict><key>CFBundleVersion</key>" + value + "</dict>"), name));
        // The key is there, so the missing text below comes from the kind of the value: a number
        // such as 10 is not turned into "10".
        EXPECT_NE(bundle->objectForInfoDictionaryKey("CFBundleVersion"), nullptr);
        EXPECT_EQ(bundle->infoDictionary().stringForKey("CFBundleVersion"), std::nullopt);
    }
}

TEST(Bundle, MainBundleOfAProgramOutsideABundleIsItsFolder) {
    // On Linux this link leads to the running executable, whatever the working directory or the
    // first argument.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    const auto bundle = Bundle::mainBundle();
    EXPECT_EQ(bundle->bundleURL(), executable.parent_path());
    // The folder of the test program has no Contents/Info.plist, which is reported as missing
    // while the bundle itself still exists.
    EXPECT_EQ(bundle->infoDictionaryFailure(), InfoPlist::Failure::missing);
}

TEST(ProcessInfo, ArgumentsStartWithTheProgram) {
    const auto arguments = foundation::ProcessInfo::arguments();
    ASSERT_FALSE(arguments.empty());
    // Only the end is compared, because the path in front depends on how the program was started.
    EXPECT_THAT(arguments.front(), testing::EndsWith("foundation_bundle_tests"));
}

}  // namespace
