#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/bundle/InfoDictionary.h"
#include "platform/foundation/bundle/InfoPlist.h"

namespace foundation {

// A folder that a program is packaged in ("<Name>.app", with Contents/Info.plist and the program
// under Contents/MacOS), and what its Info.plist says. A program that is not inside such a
// folder has its own folder as its bundle, with an empty info dictionary.
class Bundle {
    struct Token {};

  public:
    // The bundle of the running program, found from its executable.
    static std::shared_ptr<Bundle> mainBundle();
    // The bundle at a folder; its info dictionary is read once, now.
    static std::shared_ptr<Bundle> bundleWithURL(std::filesystem::path location);
    // A bundle whose location and dictionary are known already; nothing is read.
    static std::shared_ptr<Bundle> make(std::filesystem::path location, InfoDictionary info);
    // The bundle folder that holds an executable: "X.app" for "X.app/Contents/MacOS/program",
    // otherwise the executable's own folder.
    static std::filesystem::path locationForExecutable(const std::filesystem::path& executable);

    Bundle(Token, std::filesystem::path location, InfoDictionary info,
           std::optional<InfoPlist::Failure> infoFailure);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // The bundle's location as it was found, not standardised.
    const std::filesystem::path& bundleURL() const { return location_; }
    const InfoDictionary& infoDictionary() const { return info_; }
    const InfoDictionary::Value* objectForInfoDictionaryKey(const std::string& key) const;
    // Why the info dictionary is empty, when its Info.plist could not be read.
    std::optional<InfoPlist::Failure> infoDictionaryFailure() const { return infoFailure_; }

  private:
    const std::filesystem::path location_;
    const InfoDictionary info_;
    const std::optional<InfoPlist::Failure> infoFailure_;
};

}  // namespace foundation
