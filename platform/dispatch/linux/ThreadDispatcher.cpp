#include "platform/dispatch/linux/ThreadDispatcher.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadPriority.h"
#include "platform/dispatch/linux/ThreadQueue.h"
#include "platform/dispatch/linux/WorkLoop.h"

namespace dispatch {

namespace {

void writeToStandardError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

ThreadDispatcher::ThreadDispatcher(Log log)
    : priorityNotice_(std::make_shared<PriorityNotice>()),
      mainLoop_(std::make_shared<WorkLoop>()),
      main_(std::make_shared<ThreadQueue>(mainLoop_, "main", true)) {
    priorityNotice_->log = log ? std::move(log) : Log(writeToStandardError);
}

ThreadDispatcher::~ThreadDispatcher() {
    std::vector<Worker> workers;
    {
        MutexLock lock(mutex_);
        closed_ = true;
        workers.swap(workers_);
    }
    mainLoop_->shutdown();
    for (auto& worker : workers) {
        worker.loop->shutdown();
    }
    for (auto& worker : workers) {
        if (worker.thread.get_id() == std::this_thread::get_id()) {
            // The last holder let go inside this worker's own item: the loop is shut down, so
            // the thread ends as soon as that item returns.
            worker.thread.detach();
        } else {
            worker.thread.join();
        }
    }
}

std::shared_ptr<Queue> ThreadDispatcher::mainQueue() {
    return main_;
}

std::shared_ptr<Queue> ThreadDispatcher::makeQueue(std::string label, QualityOfService qos) {
    auto loop = std::make_shared<WorkLoop>();
    MutexLock lock(mutex_);
    reapFinished();
    if (closed_) {
        loop->shutdown();
    } else {
        // Thread names are limited to 15 characters; the end of a reverse-DNS label says most.
        std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
        // The two classes whose work a person waits on frame by frame (the capture queue is
        // user-initiated) get a raised thread; the rest keep the process's priority.
        const bool raise =
            qos == QualityOfService::userInteractive || qos == QualityOfService::userInitiated;
        std::thread thread([loop, name = std::move(name), label, raise, notice = priorityNotice_] {
            pthread_setname_np(pthread_self(), name.c_str());
            const auto raised = raise ? raiseCallingThreadPriority() : std::nullopt;
            if (raised) {
                notice->log("the queue " + label + " runs with " + describe(*raised));
            } else if (raise && !notice->said.exchange(true)) {
                notice->log("the queue " + label +
                            " runs at normal priority: neither the kernel nor RealtimeKit "
                            "granted it a higher one, so its timing depends on how busy the "
                            "machine is");
            }
            loop->run();
        });
        workers_.push_back(Worker{loop, std::move(thread)});
    }
    return std::make_shared<ThreadQueue>(std::move(loop), std::move(label), false);
}

Time ThreadDispatcher::now() const {
    return monotonicNow();
}

void ThreadDispatcher::runMain() {
    mainLoop_->run();
}

void ThreadDispatcher::stopMain() {
    mainLoop_->requestReturn();
}

void ThreadDispatcher::reapFinished() {
    auto finished = std::partition(workers_.begin(), workers_.end(), [](const Worker& worker) {
        return !worker.loop->hasFinished();
    });
    for (auto worker = finished; worker != workers_.end(); ++worker) {
        worker->thread.join();
    }
    workers_.erase(finished, workers_.end());
}

}  // namespace dispatch
