/*
 * Aborts the process when a condition fails, and carries a fuzz input out to a scratch file and
 * back as text.
 */
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/TemporaryFolder.h"

void fuzzCheck(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::filesystem::path scratchFile(std::string_view name, const uint8_t* data, size_t size) {
    static const TemporaryFolder folder("holvane-fuzz");
    const auto file = folder.path() / name;
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so the check below also sees a write that fails at
    // the end.
    stream.close();
    fuzzCheck(static_cast<bool>(stream));
    return file;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}
