#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/IConnection.h>

#include "platform/dispatch/Mutex.h"

namespace dispatch {
class Queue;
}

namespace cmio {

// A session-bus connection that owns one bus name, driven by a loop of its own on a serial queue
// that it keeps to itself. Without a session bus (or with the name owned elsewhere) it tries
// again every retry interval, and again after the connection is lost. Work posted to it runs on
// the loop, the one thread that ever touches the connection and what was made on it.
class BusConnection {
  public:
    // Called on the loop: with the connection once it holds the name, or with none and the
    // reason when the bus cannot be had; only on changes.
    using Connected = std::function<void(sdbus::IConnection* connection, const std::string& why)>;

    // The outcome of asking for the name once, without queueing behind its owner: the
    // connection that holds it; or the process id of the one that does; or neither, with the
    // reason, when there is no session bus to ask.
    struct Claim {
        std::unique_ptr<sdbus::IConnection> connection;
        std::optional<int64_t> owner;
        std::string problem;
    };
    static Claim claim(const std::string& serviceName);

    // Nothing happens before start. The first attempt takes claimed, a connection that already
    // holds the name, when there is one.
    BusConnection(std::string serviceName, Connected connected, std::chrono::milliseconds retry,
                  std::shared_ptr<dispatch::Queue> queue,
                  std::unique_ptr<sdbus::IConnection> claimed = nullptr);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // Starts the loop on its queue; once only.
    void start();
    // Runs work on the loop, with the connection or none while there is none.
    void post(std::function<void(sdbus::IConnection*)> work);
    // Whether the caller runs on the loop.
    bool isCurrent() const;
    // Releases the name and ends the loop, waiting for it; later posts are dropped.
    void close();

  private:
    void run();
    bool tryConnect();
    void lose(const std::string& why);
    void wait(int busFD, short busEvents, int timeoutMilliseconds);
    // Runs up to `most` of the posted work, oldest first; true when more is waiting.
    bool runPosted(std::size_t most = std::numeric_limits<std::size_t>::max());

    const std::string serviceName_;
    const Connected connected_;
    const std::chrono::milliseconds retry_;
    const int wake_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::promise<void> ended_;
    std::future<void> endedFuture_;
    std::atomic<bool> closing_{false};
    std::atomic<std::thread::id> loop_{};
    bool started_ = false;
    bool closed_ = false;

    // Handed to the loop by its first connection attempt.
    std::unique_ptr<sdbus::IConnection> claimed_;
    // Owned by the loop.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::string lastProblem_;
    std::chrono::steady_clock::time_point nextAttempt_{};

    dispatch::Mutex mutex_;
    std::deque<std::function<void(sdbus::IConnection*)>> posted_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace cmio
