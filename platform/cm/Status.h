#pragma once

#include <cstdint>

namespace cm {

// A media-layer result code: 0 for success, a negative code naming why an operation failed.
// It stays a plain int32 so codes from any layer pass through unchanged.
struct Status {
    int32_t code = 0;

    static constexpr int32_t successCode = 0;
    static constexpr int32_t invalidParameterCode = -1;
    static constexpr int32_t allocationFailedCode = -2;
    static constexpr int32_t unsupportedOperationCode = -3;

    static constexpr Status success() { return Status{successCode}; }
    static constexpr Status invalidParameter() { return Status{invalidParameterCode}; }
    static constexpr Status allocationFailed() { return Status{allocationFailedCode}; }
    static constexpr Status unsupportedOperation() { return Status{unsupportedOperationCode}; }

    constexpr bool ok() const { return code == successCode; }

    friend constexpr bool operator==(const Status&, const Status&) = default;
};

}  // namespace cm
