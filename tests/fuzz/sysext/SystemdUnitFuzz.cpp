// The names and text that go into the extension service's files and unit: a bundle identifier,
// a build version, a data folder's path and an argument, as they could arrive from a damaged
// bundle or an odd environment. Whatever they hold, a name that is accepted cannot leave its
// folder, and the unit written from them has exactly its own lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysext/linux/ExtensionCopy.h"
#include "platform/sysext/linux/UnitFile.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The input's fields, separated by newlines' stand-in, the byte 0x1e.
std::vector<std::string> fields(std::string_view data) {
    std::vector<std::string> parts(4);
    std::size_t field = 0;
    for (char c : data) {
        if (c == '\x1e' && field + 1 < parts.size()) {
            ++field;
        } else {
            parts[field] += c;
        }
    }
    return parts;
}

std::size_t lines(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) {
        count += c == '\n' ? 1 : 0;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fields(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string& identifier = parts[0];
    const std::string& version = parts[1];
    const std::filesystem::path dataHome = "/data" + parts[2];
    const std::string& argument = parts[3];

    const std::filesystem::path base = "/base";
    for (const std::string& name : {identifier, version}) {
        if (sysext::ExtensionCopy::isSafeName(name)) {
            const auto inside = (base / name).lexically_normal();
            require(inside.parent_path() == base && inside.filename() == name);
        }
    }
    if (auto unit = sysext::UnitFile::nameFor(identifier)) {
        require(unit->ends_with(".service") && unit->find('/') == std::string::npos);
    }

    const std::filesystem::path program = dataHome / version / "Contents" / "MacOS" / "program";
    sysext::UnitFile unit{
        "Holvane Camera extension " + identifier, program, {argument}, identifier};
    sysext::UnitFile plain{"Holvane Camera extension a", "/data/a/program", {"a"}, "a"};
    unit.userNamespaces = plain.userNamespaces = size % 2 == 0;
    const std::string text = unit.text();
    // Nothing from the inputs adds a line or a section of its own, or continues one.
    require(lines(text) == lines(plain.text()));
    require(text.find("\\\n") == std::string::npos);
    require(unit.execStart().find('\n') == std::string::npos);
    std::string execLine = "\n";
    execLine.append(unit.execStart()).append("\n");
    require(text.find(execLine) != std::string::npos);
    if (sysext::UnitFile::canRunFrom(program)) {
        require(program.native().find_first_of("\"'\\\n") == std::string::npos);
    }
    return 0;
}
