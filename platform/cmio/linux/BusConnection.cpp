/*
 * Holds one session-bus connection and runs the loop that serves it. start hands run to the queue;
 * run connects or retries, handles bus requests and posted work in batches, then sleeps in poll on
 * an eventfd and, while connected, on the bus descriptor too. Other threads reach the loop through
 * post and close, which write to the eventfd to wake it; the deque of posted work is shared under
 * the mutex, while the connection is used on the loop alone. A bus error during a turn drops the
 * connection, and the next turn connects anew.
 */
#include "platform/cmio/linux/BusConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/dispatch/Queue.h"

namespace cmio {

namespace {
// Requests read and posted work run (mostly answers) a batch of each at a time, so that a flood of
// one never keeps the other waiting: a status read stays quick while thousands of writes are
// answered.
constexpr int requestBatch = 64;
constexpr std::size_t postedBatch = 64;
}  // namespace

BusConnection::Claim BusConnection::claim(const std::string& serviceName) {
    Claim claim;
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& error) {
        claim.problem = "no session bus (" + error.getMessage() + ")";
        return claim;
    }
    try {
        // sd-bus asks without queueing unless told to queue.
        connection->requestName(serviceName);
        claim.connection = std::move(connection);
        return claim;
    } catch (const sdbus::Error& error) {
        claim.problem = error.getName() + ": " + error.getMessage();
        // FileExists is the bus's answer when the name has an owner and the request does not
        // queue. After any other error there is no owner to look up, so owner stays empty and
        // problem carries the bus's own text.
        if (error.getName() != "org.freedesktop.DBus.Error.FileExists") {
            return claim;
        }
    }
    claim.problem = "the name " + serviceName + " is owned by another process";
    try {
        auto daemon =
            sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        uint32_t pid = 0;
        daemon->callMethod("GetConnectionUnixProcessID")
            .onInterface("org.freedesktop.DBus")
            .withArguments(serviceName)
            .storeResultsTo(pid);
        claim.owner = pid;
    } catch (const sdbus::Error&) {
        // The owner left in between, or the bus does not say: the name was taken all the same.
        claim.owner = -1;
    }
    return claim;
}

BusConnection::BusConnection(std::string serviceName, Connected connected,
                             std::chrono::milliseconds retry,
                             std::shared_ptr<dispatch::Queue> queue,
                             std::unique_ptr<sdbus::IConnection> claimed)
    : serviceName_(std::move(serviceName)),
      connected_(std::move(connected)),
      retry_(retry),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      queue_(std::move(queue)),
      endedFuture_(ended_.get_future()),
      claimed_(std::move(claimed)) {}

// Before run stores its thread, loop_ holds the default id, which equals no running thread's, so
// the answer is false until the loop has begun.
bool BusConnection::isCurrent() const {
    return loop_.load() == std::this_thread::get_id();
}

void BusConnection::start() {
    if (started_) {
        return;
    }
    started_ = true;
    // run returns only after closing_ is set, so it occupies the queue for the connection's whole
    // life; other work put on that queue would wait until then.
    queue_->async([this] { run(); });
}

BusConnection::~BusConnection() {
    close();
    ::close(wake_);
}

void BusConnection::post(std::function<void(sdbus::IConnection*)> work) {
    if (closing_) {
        return;
    }
    {
        // The lock covers the push alone. The wake-up is written after it, so the loop finds the
        // work already queued when it wakes.
        dispatch::MutexLock lock(mutex_);
        posted_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof(one));
}

void BusConnection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    closing_ = true;
    // Without a started loop nobody would ever fulfil ended_, and the wait below would not return.
    // For the same reason close must not be called from the loop itself, which would wait for its
    // own end.
    if (!started_) {
        return;
    }
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof(one));
    endedFuture_.wait();
}

void BusConnection::run() {
    loop_ = std::this_thread::get_id();
    while (!closing_) {
        if (connection_ == nullptr) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextAttempt_ && !tryConnect()) {
                nextAttempt_ = now + retry_;
            }
        }
        if (connection_ == nullptr) {
            runPosted();
            // Rounded up, so that poll does not wake just before the attempt is due and spin on
            // zero timeouts: 0.4 ms left becomes 1 ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                nextAttempt_ - std::chrono::steady_clock::now());
            wait(-1, 0, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            continue;
        }
        try {
            int handled = 0;
            while (handled < requestBatch && connection_->processPendingRequest()) {
                ++handled;
            }
            // runPosted stands first because || skips its right side: the other way round, a full
            // batch of requests would keep posted work from running. When either side has more,
            // the timeout is 0 and poll merely looks in.
            const bool more = runPosted(postedBatch) || handled == requestBatch;
            // Asked for afresh on every turn, after the work has run, since handling requests and
            // sending answers can change the events and the timeout sd-bus wants.
            const auto poll = connection_->getEventLoopPollData();
            const auto relative = poll.getRelativeTimeout();
            const int timeout =
                more       ? 0
                : relative ? static_cast<int>(
                                 std::chrono::ceil<std::chrono::milliseconds>(*relative).count())
                           : -1;
            wait(poll.fd, poll.events, timeout);
        } catch (const sdbus::Error& error) {
            lose(error.getMessage());
        }
    }
    // What was posted before the close still runs: it lets go of what was made on the connection.
    runPosted();
    if (connection_ != nullptr) {
        try {
            connection_->releaseName(serviceName_);
        } catch (const sdbus::Error&) {
        }
    }
    connection_.reset();
    // The last step of the loop: it lets close return, after which the members may be destroyed.
    ended_.set_value();
}

bool BusConnection::tryConnect() {
    try {
        // The move empties claimed_, so a later attempt finds it null and asks the bus for a new
        // connection and the name.
        auto connection = std::move(claimed_);
        if (connection == nullptr) {
            connection = sdbus::createSessionBusConnection();
            connection->requestName(serviceName_);
        }
        connection_ = std::move(connection);
    } catch (const sdbus::Error& error) {
        const std::string why = error.getName() == "org.freedesktop.DBus.Error.FileExists"
                                    ? "the name " + serviceName_ + " is owned by another process"
                                    : "no session bus (" + error.getMessage() + ")";
        // A reason equal to the last one is not reported again, so a bus that stays away causes
        // one call rather than one per retry.
        if (why != lastProblem_) {
            lastProblem_ = why;
            connected_(nullptr, why);
        }
        return false;
    }
    lastProblem_.clear();
    connected_(connection_.get(), {});
    return true;
}

void BusConnection::lose(const std::string& why) {
    // What was made on the connection goes first.
    lastProblem_ = "the session bus went away (" + why + ")";
    connected_(nullptr, lastProblem_);
    // nextAttempt_ already lies in the past here, as it had to for the connection to be made, so
    // the next turn tries again without waiting.
    connection_.reset();
}

void BusConnection::wait(int busFD, short busEvents, int timeoutMilliseconds) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {busFD, busEvents, 0}};
    ::poll(fds, busFD >= 0 ? 2 : 1, timeoutMilliseconds);
    // Reading sets the eventfd's counter back to zero, so several posts cost one wake-up. The
    // descriptor is non-blocking: after a timeout or a bus event the read returns at once with
    // nothing.
    uint64_t count = 0;
    (void)::read(wake_, &count, sizeof(count));
}

bool BusConnection::runPosted(std::size_t most) {
    std::vector<std::function<void(sdbus::IConnection*)>> work;
    bool more = false;
    {
        dispatch::MutexLock lock(mutex_);
        // With 100 items waiting and most at 64, 64 are moved out, 36 stay and the result is true.
        // They run after the lock is released, so an item may itself call post; what it adds waits
        // for a later call.
        const std::size_t count = std::min(most, posted_.size());
        work.reserve(count);
        for (std::size_t index = 0; index < count; ++index) {
            work.push_back(std::move(posted_.front()));
            posted_.pop_front();
        }
        more = !posted_.empty();
    }
    for (auto& item : work) {
        item(connection_.get());
    }
    return more;
}

}  // namespace cmio
