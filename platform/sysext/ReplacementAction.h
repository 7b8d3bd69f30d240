#pragma once

namespace sysext {

// A delegate's answer when an activation finds a copy of the extension already installed.
enum class ReplacementAction { cancel = 0, replace = 1 };

}  // namespace sysext
