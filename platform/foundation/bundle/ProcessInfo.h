#pragma once

#include <string>
#include <vector>

namespace foundation {

// What the running process was started with.
class ProcessInfo {
  public:
    // The command-line arguments, the program path first; empty when they cannot be read.
    static std::vector<std::string> arguments();
};

}  // namespace foundation
