/*
 * Calls one function again and again on a single thread until it returns false or stop() is
 * called; start() first ends and joins an earlier run.
 */
#include "platform/av/linux/ThreadCaptureLoop.h"

#include <utility>

namespace av {

ThreadCaptureLoop::~ThreadCaptureLoop() {
    stop();
}

void ThreadCaptureLoop::start(std::function<bool()> turn) {
    stop();
    stopping_.store(false);
    thread_ = std::thread([this, turn = std::move(turn)] {
        while (!stopping_.load() && turn()) {
        }
    });
}

void ThreadCaptureLoop::stop() {
    stopping_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace av
