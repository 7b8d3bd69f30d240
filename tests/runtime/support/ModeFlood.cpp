/*
 * Sends batches of mode writes on a fixed schedule and counts the answers as they come in on
 * another thread. Meanwhile a reader thread with its own connection times status reads. The
 * counters are atomics shared by these threads; they are copied into the result once all answers
 * are in or the deadline has passed, and the reader has been joined.
 */
#include "tests/runtime/support/ModeFlood.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "tests/runtime/support/CameraBusClient.h"

using namespace std::chrono_literals;

ModeFlood ModeFlood::run(CameraBusClient& bus, const std::vector<std::string>& modes, int writes,
                         int batch) {
    ModeFlood flood;
    std::atomic<bool> flooding{true};
    std::atomic<int64_t> slowestNs{0};
    std::jthread reader([&] {
        CameraBusClient own;
        while (flooding) {
            const auto start = std::chrono::steady_clock::now();
            (void)own.deviceProperty("Status");
            const int64_t took = (std::chrono::steady_clock::now() - start).count();
            // Only the reader writes this value, so a separate load and store lose nothing.
            slowestNs = std::max(slowestNs.load(), took);
            std::this_thread::sleep_for(5ms);
        }
    });

    std::atomic<int> lastAccepted{-1};
    std::atomic<int> answered{0};
    std::atomic<int> timedOut{0};
    // Destroyed before the counters above, which their answers write to.
    std::vector<std::unique_ptr<sdbus::IProxy>> writers;
    const auto start = std::chrono::steady_clock::now();
    for (int first = 0; first < writes; first += batch) {
        // Each batch has its own time counted from the start, so a late one does not delay the
        // rest: with batches of 20, first = 40 is due at 40 / 20 * 10 ms = 20 ms.
        std::this_thread::sleep_until(start + first / batch * 10ms);
        // One replaced by an apply refuses the batch; while none is published (a rebuilt
        // device's registration) the batch has nowhere to go.
        const auto device = bus.devicePath();
        if (!device) {
            continue;
        }
        // first is captured by value because answers come after the loop has moved on. With first
        // = 40, index 3 is write 43, which with two modes carries modes[1].
        auto writer = bus.asyncWriter(
            *device, batch, [&](int index) { return modes[(first + index) % modes.size()]; },
            [&, first](int index, const std::optional<BusError>& refusal) {
                const int number = first + index;
                if (refusal && (refusal->name == "org.freedesktop.DBus.Error.NoReply" ||
                                refusal->name == "org.freedesktop.DBus.Error.Timeout")) {
                    ++timedOut;
                }
                if (!refusal) {
                    // Answers arrive on every batch's own thread.
                    int seen = lastAccepted.load();
                    // Keeps the highest number when answers arrive out of order: after 12, a 9
                    // changes nothing. A failed exchange reloads seen and compares again.
                    while (number > seen && !lastAccepted.compare_exchange_weak(seen, number)) {
                    }
                }
                // Counted last, so once answered reaches sent the other two counters are complete
                // as well.
                ++answered;
            });
        if (!writer) {
            ++flood.unsent;
            continue;
        }
        flood.sent += batch;
        // The answers come only as long as the proxy lives, so it is kept until the end.
        writers.push_back(std::move(writer));
    }
    flood.sending = std::chrono::steady_clock::now() - start;
    const auto deadline = std::chrono::steady_clock::now() + CameraBusClient::writeTimeout + 5s;
    while (answered < flood.sent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    flood.answering = std::chrono::steady_clock::now() - start;
    flooding = false;
    // Joined here so that the last read is included in slowestNs before it is copied.
    reader.join();
    flood.answered = answered;
    flood.timedOut = timedOut;
    flood.lastAccepted = lastAccepted;
    flood.slowestRead = std::chrono::nanoseconds{slowestNs.load()};
    return flood;
}
