/*
 * Lays out an extension's folder inside a bundle, with a property list naming it and a runnable
 * program, and replaces both files when called again for the same identifier.
 */
#include "tests/support/systemd/PackagedExtension.h"

#include <fstream>

void packageExtension(const std::filesystem::path& bundle, const std::string& identifier,
                      const std::string& version,
                      const std::optional<std::filesystem::path>& program) {
    const auto contents = bundle / "Contents" / "Library" / "SystemExtensions" /
                          (identifier + ".systemextension") / "Contents";
    std::filesystem::create_directories(contents / "MacOS");
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
        << "<key>CFBundleExecutable</key><string>holvane-camera-extension</string>"
        << "<key>CFBundleVersion</key><string>" << version << "</string></dict></plist>\n";
    const auto packaged = contents / "MacOS" / "holvane-camera-extension";
    if (program) {
        std::filesystem::copy_file(*program, packaged,
                                   std::filesystem::copy_options::overwrite_existing);
    } else {
        // The unnamed stream closes at the end of this statement, so the script is complete before
        // its mode is set.
        std::ofstream(packaged) << "#!/bin/sh\nexec sleep infinity\n";
    }
    // A file made by a stream has no execute bit; this gives the owner all rights and takes
    // everyone else's away.
    std::filesystem::permissions(packaged, std::filesystem::perms::owner_all);
}
