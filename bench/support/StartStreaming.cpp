/*
 * Brings a stream up in two chained requests, connect and then start, and turns their asynchronous
 * answers into one bool.
 */
#include "bench/support/StartStreaming.h"

#include <expected>

#include "platform/cmio/Client.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/Host.h"
#include "platform/dispatch/sim/VirtualScheduler.h"

namespace bench {

bool startStreaming(cmio::Host& host, const cmio::Client& client,
                    const std::shared_ptr<cmio::Stream>& stream,
                    dispatch::VirtualScheduler& scheduler) {
    bool started = false;
    // The callbacks write to a local by reference, so they must run before this function returns;
    // a refused connection leaves started false.
    host.connect(client, [&](std::expected<void, cmio::Error> connected) {
        if (connected) {
            host.startStream(client, stream, [&](std::expected<void, cmio::Error> result) {
                started = result.has_value();
            });
        }
    });
    scheduler.runUntilIdle();
    return started;
}

}  // namespace bench
