#pragma once

#include <filesystem>
#include <string>

// A fresh folder for one test, removed with everything in it afterwards, also when the test took
// its permissions away.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix = "holvane-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};
