/*
 * Finds a bundle folder and pairs it with the info dictionary read from it. The running program's
 * path goes through locationForExecutable to bundleWithURL, which reads the plist once. A failed
 * read still yields a bundle, with an empty dictionary and the reason kept beside it.
 */
#include "platform/foundation/bundle/Bundle.h"

#include <system_error>
#include <utility>

namespace foundation {

std::shared_ptr<Bundle> Bundle::mainBundle() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a known executable the bundle has no location, which no location test accepts.
    return bundleWithURL(error ? std::filesystem::path{} : locationForExecutable(executable));
}

std::shared_ptr<Bundle> Bundle::bundleWithURL(std::filesystem::path location) {
    // An empty location would turn the path below into the relative "Contents/Info.plist" and read
    // from the working directory.
    if (location.empty()) {
        return std::make_shared<Bundle>(Token{}, std::move(location), InfoDictionary{},
                                        InfoPlist::Failure::missing);
    }
    auto info = InfoPlist::read(location / "Contents" / "Info.plist");
    std::optional<InfoPlist::Failure> failure;
    if (!info) {
        failure = info.error();
    }
    return std::make_shared<Bundle>(Token{}, std::move(location),
                                    info ? std::move(*info) : InfoDictionary{}, failure);
}

std::shared_ptr<Bundle> Bundle::make(std::filesystem::path location, InfoDictionary info) {
    return std::make_shared<Bundle>(Token{}, std::move(location), std::move(info), std::nullopt);
}

// Only the names are tested, not the disk: "/opt/X.app/Contents/MacOS/run" gives "/opt/X.app", and
// "/usr/bin/run" gives "/usr/bin".
std::filesystem::path Bundle::locationForExecutable(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path contents = folder.parent_path();
    const std::filesystem::path bundle = contents.parent_path();
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" &&
        bundle.extension() == ".app" && bundle.filename() != ".app") {
        return bundle;
    }
    return folder;
}

// Public because make_shared has to reach it; outside code cannot name the private Token.
Bundle::Bundle(Token, std::filesystem::path location, InfoDictionary info,
               std::optional<InfoPlist::Failure> infoFailure)
    : location_(std::move(location)), info_(std::move(info)), infoFailure_(infoFailure) {}

const InfoDictionary::Value* Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    return info_.objectForKey(key);
}

}  // namespace foundation
