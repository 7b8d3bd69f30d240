/*
 * Joins a Qt main queue with thread-backed queues, both timed by the monotonic clock.
 */
#include "platform/dispatch/qt/QtDispatcher.h"

#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/dispatch/qt/QtMainQueue.h"

namespace dispatch {

QtDispatcher::QtDispatcher()
    : main_(std::make_shared<QtMainQueue>()), others_(std::make_unique<ThreadDispatcher>()) {}

QtDispatcher::~QtDispatcher() {
    // Callers may still hold the main queue, so it is closed here rather than left to its last
    // owner, which could let go on another thread.
    main_->close();
}

std::shared_ptr<Queue> QtDispatcher::mainQueue() {
    return main_;
}

std::shared_ptr<Queue> QtDispatcher::makeQueue(std::string label, QualityOfService qos) {
    return others_->makeQueue(std::move(label), qos);
}

Time QtDispatcher::now() const {
    return monotonicNow();
}

}  // namespace dispatch
