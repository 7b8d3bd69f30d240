#include "platform/foundation/bundle/ProcessInfo.h"

#include "platform/foundation/FileContents.h"

namespace foundation {

std::vector<std::string> ProcessInfo::arguments() {
    // The kernel keeps the arguments as they were passed, each ended by a NUL.
    const std::string text = readFileContents("/proc/self/cmdline").value_or(std::string{});
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        arguments.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return arguments;
}

}  // namespace foundation
