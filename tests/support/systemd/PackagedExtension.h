#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Puts an extension with this identifier and build version into an application bundle, as the
// build packages it: the given program, or a script that waits until it is stopped.
void packageExtension(const std::filesystem::path& bundle, const std::string& identifier,
                      const std::string& version,
                      const std::optional<std::filesystem::path>& program = std::nullopt);
