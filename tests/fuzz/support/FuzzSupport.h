#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// What the fuzz targets share: how an invariant fails, and a scratch file for the targets whose
// input is a file on disk.

// Ends the run as a finding (a crash to libFuzzer, a failed test to the plain driver).
void fuzzCheck(bool condition);

// The input's bytes, as one file in a folder of this process's own that is removed at exit. The
// folder is made under TMPDIR, which scripts/fuzz.sh points at memory where it can, since the
// stores sync every write.
std::filesystem::path scratchFile(std::string_view name, const uint8_t* data, size_t size);

// The whole contents of a file, or an empty text when there is none.
std::string fileText(const std::filesystem::path& file);
