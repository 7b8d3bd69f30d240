// Info.plist bytes as a damaged or hostile bundle could carry them, XML or binary. A file either
// reads as a dictionary or is refused with a reason; one that reads reads the same every time.
// Written out again as XML by libplist it may lose what XML cannot carry (a NUL in a text, bytes
// that are not UTF-8), but what that file reads as is kept by every further write and read.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/bundle/InfoPlist.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// The input as libplist reads it, written out again as XML.
std::string rewrittenAsXml(std::string_view data) {
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    const std::unique_ptr<void, PlistFree> owned(root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &bytes, &length);
    const std::unique_ptr<char, decltype(&std::free)> ownedBytes(bytes, &std::free);
    return bytes ? std::string(bytes, length) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto dictionary = foundation::InfoPlist::parse(text);
    if (!dictionary) {
        fuzzCheck(dictionary.error() == foundation::InfoPlist::Failure::notAPropertyList ||
                  dictionary.error() == foundation::InfoPlist::Failure::notADictionary);
        return 0;
    }
    // A dictionary holding a NaN is unequal even to itself; sameness is for the others.
    if (!(*dictionary == *dictionary)) {
        return 0;
    }
    fuzzCheck(foundation::InfoPlist::parse(text) == dictionary);
    const std::string xml = rewrittenAsXml(text);
    const auto written = foundation::InfoPlist::parse(xml);
    if (written && *written == *written) {
        fuzzCheck(foundation::InfoPlist::parse(rewrittenAsXml(xml)) == written);
    }
    return 0;
}
