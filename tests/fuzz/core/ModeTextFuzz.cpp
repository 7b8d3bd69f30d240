// The mode text as it comes from outside: the value a client writes to the mode property and the
// selection read back from the defaults store. A text that is accepted is, byte for byte, the
// stored form of what it reads as, and lies within the ranges an output may have; the stored form
// of any output is accepted exactly when the output lies within them, and reads as that output.
// The status text made from an accepted output splits back into its state and the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "extension/core/CameraOutput.h"
#include "extension/core/CameraStatus.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

using holvane::CameraOutput;
using holvane::CameraStatus;

bool withinRanges(const CameraOutput& output) {
    const auto& [width, height] = output.mode.resolution;
    const int64_t milliFPS = output.mode.rate.milliFPS;
    return width >= 160 && width <= 4096 && width % 2 == 0 && height >= 120 && height <= 2160 &&
           height % 2 == 0 && milliFPS >= 5000 && milliFPS <= 120000;
}

template <typename T>
T read(const uint8_t* data) {
    T value{};
    std::memcpy(&value, data, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto output = CameraOutput::parse(text)) {
        fuzzCheck(holvane::storedValue(*output) == text);
        fuzzCheck(withinRanges(*output));
        const CameraStatus status{CameraStatus::allStates[size % CameraStatus::allStates.size()],
                                  *output};
        const std::string value = status.propertyValue();
        const auto bar = value.find('|');
        fuzzCheck(bar != std::string::npos &&
                  CameraStatus::stateFromRawValue(value.substr(0, bar)) == status.state &&
                  value.substr(bar + 1) == text);
    }

    // The same bytes as an output's fields, kept near the ranges so that both sides of each
    // bound come up: its stored form reads back exactly when it lies within them.
    if (size >= 20) {
        const CameraOutput made{
            read<uint32_t>(data),
            holvane::VideoMode{{read<int32_t>(data + 4) % 5000, read<int32_t>(data + 8) % 3000},
                               {read<int64_t>(data + 12) % 130000}}};
        const auto parsed = CameraOutput::parse(holvane::storedValue(made));
        fuzzCheck(parsed.has_value() == withinRanges(made));
        fuzzCheck(!parsed || *parsed == made);
    }
    return 0;
}
