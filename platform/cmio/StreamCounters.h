#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cmio {

// Counts of what a stream's frame path has done, by name, beyond the framework's properties: what
// the camera service may show a client about the stream. Unlike the stream's source, it is read
// from any thread, and it belongs to no queue.
class StreamCounters {
  public:
    using Counts = std::vector<std::pair<std::string, uint64_t>>;

    virtual ~StreamCounters() = default;
    virtual Counts counts() const = 0;
};

}  // namespace cmio
