// The setup's extension state file as it could be found on disk. A file that loads saves to one
// that loads as the same state, and saving that state again gives the same bytes; a file that does
// not load is refused as corrupt or unreadable, never taken for a missing one.
#include <cstddef>
#include <cstdint>

#include "platform/sysext/sim/ExtensionStateFile.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const sysext::ExtensionStateFile file(scratchFile("system-extensions.json", data, size));
    const auto state = file.load();
    if (!state) {
        fuzzCheck(state.error() == sysext::ExtensionStateFile::Failure::corrupt ||
                  state.error() == sysext::ExtensionStateFile::Failure::unreadable);
        return 0;
    }
    fuzzCheck(file.save(*state).has_value());
    const std::string written = fileText(file.path());
    fuzzCheck(file.load() == state);
    fuzzCheck(file.save(*state).has_value());
    fuzzCheck(fileText(file.path()) == written);
    return 0;
}
