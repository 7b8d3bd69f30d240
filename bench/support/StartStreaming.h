#pragma once

#include <memory>

namespace cmio {
class Host;
class Stream;
struct Client;
}  // namespace cmio
namespace dispatch {
class VirtualScheduler;
}

namespace bench {

// Connects client and starts stream through host on virtual time, running the scheduler until
// both have answered. True when the stream runs.
bool startStreaming(cmio::Host& host, const cmio::Client& client,
                    const std::shared_ptr<cmio::Stream>& stream,
                    dispatch::VirtualScheduler& scheduler);

}  // namespace bench
