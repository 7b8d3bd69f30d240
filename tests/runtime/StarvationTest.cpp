// Consumers that die while they hold the node's buffers take those buffers with them (PipeWire
// 0.3.65 never gives a driver stream back what a dead consumer held). The camera must notice the
// buffers they kept and give them back to the pool, or make the pool anew, so that the consumers
// after them, and one that stays linked throughout, still get every frame.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/LiveCameraFixture.h"
#include "tests/runtime/support/FrameConsumer.h"
#include "tests/runtime/support/MonotonicClock.h"

namespace {

struct KillPattern {
    const char* name;
    int signal;
    // How long into its stream, from its first buffer, each consumer is killed.
    std::chrono::milliseconds into;
    int consumers;
    bool atOnce;
};

class Starvation : public LiveCamera, public testing::WithParamInterface<KillPattern> {
  protected:
    // GStreamer's pipewiresrc printing a line per buffer, so its stream's start can be seen.
    std::unique_ptr<ChildProcess> startVictim() {
        ChildProcess::Options options;
        options.captureOutput = true;
        options.errorFile = folder.path() / "victim.log";
        return ChildProcess::start(
            {"gst-launch-1.0", "-v", "pipewiresrc", "target-object=holvane-camera", "!",
             "video/x-raw", "!", "identity", "silent=false", "!", "fakesink"},
            options);
    }

    static bool streamStarted(ChildProcess& victim) {
        const auto deadline = std::chrono::steady_clock::now() + functionalBound(20s);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = victim.readLine(functionalBound(20s));
            if (!line) {
                return false;
            }
            if (line->find("chain") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Kills consumers as the pattern says, each once its stream is under way.
    void killConsumers(const KillPattern& pattern) {
        const int rounds = pattern.atOnce ? 1 : pattern.consumers;
        const int together = pattern.atOnce ? pattern.consumers : 1;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<ChildProcess>> victims;
            for (int i = 0; i < together; ++i) {
                victims.push_back(startVictim());
                ASSERT_NE(victims.back(), nullptr);
            }
            for (auto& victim : victims) {
                ASSERT_TRUE(streamStarted(*victim)) << "a consumer to kill never streamed";
            }
            std::this_thread::sleep_for(pattern.into);
            for (auto& victim : victims) {
                victim->signal(pattern.signal);
            }
            for (auto& victim : victims) {
                ASSERT_TRUE(victim->wait(functionalBound(10s)));
            }
        }
    }
};

// The frames whose pts fall within the second from the first frame's.
size_t framesInFirstSecond(const std::vector<ReceivedFrame>& frames) {
    if (frames.empty()) {
        return 0;
    }
    const int64_t end = frames.front().ptsNs + 1'000'000'000;
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [&](const auto& frame) { return frame.ptsNs < end; }));
}

size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// Without the mend every pattern fails: the clean consumers after the kills get a frame or two
// a second, or none.
TEST_P(Starvation, CleanConsumersAfterTheKillsGetEveryFrameAndOneThatStaysKeepsItsLink) {
    const auto& pattern = GetParam();
    auto stayer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(stayer, nullptr);
    ASSERT_TRUE(stayer->waitForFrames(5, functionalBound(20s))) << stayer->error();

    killConsumers(pattern);
    if (HasFatalFailure()) {
        return;
    }
    const int64_t killsDone = monotonicNs();

    // 50 clean consumers, ten at a time: each must get 28 of the 30 frames of its first second.
    constexpr int clean = 50;
    constexpr int wave = 10;
    for (int first = 0; first < clean; first += wave) {
        std::vector<std::unique_ptr<FrameConsumer>> consumers;
        for (int i = 0; i < wave; ++i) {
            consumers.push_back(FrameConsumer::connect("holvane-camera"));
            ASSERT_NE(consumers.back(), nullptr);
        }
        for (int i = 0; i < wave; ++i) {
            SCOPED_TRACE("clean consumer " + std::to_string(first + i + 1));
            // 31 frames span a second at least, however many slots went missing among them.
            EXPECT_TRUE(consumers[i]->waitForFrames(31, functionalBound(20s)))
                << consumers[i]->frames().size() << " frames";
            EXPECT_GE(framesInFirstSecond(consumers[i]->frames()), 28u);
        }
        if (HasFailure()) {
            break;  // a starved camera starves the waves after this one as well
        }
    }

    const auto frames = stayer->frames();
    EXPECT_EQ(stayer->state(), PW_STREAM_STATE_STREAMING) << stayer->error();
    const auto after = std::count_if(frames.begin(), frames.end(), [&](const auto& frame) {
        return frame.arrivalNs > killsDone;
    });
    EXPECT_GE(after, 28) << "the consumer that stayed lost its frames";

    // Every time the pool was made anew, the next frame says so.
    const auto log = camera->log();
    const size_t renewals = count(log, "negotiating the node's buffers anew");
    const auto flagged = std::count_if(frames.begin() + 1, frames.end(),
                                       [](const auto& f) { return f.discontinuity; });
    EXPECT_GE(static_cast<size_t>(flagged), renewals);

    // What a mend costs the consumer that stays: its longest wait for a frame and the slots it
    // missed, printed for the README's figures.
    int64_t longestGap = 0;
    int64_t missedSlots = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        longestGap = std::max(longestGap, frames[i].arrivalNs - frames[i - 1].arrivalNs);
        missedSlots += (frames[i].ptsNs - frames[i - 1].ptsNs + 16'666'667) / 33'333'333 - 1;
    }
    std::cout << "[ figure ] " << pattern.name << ": pool made anew " << renewals << " times ("
              << count(log, "at any tick for") << " for a dry pool), buffers given back "
              << (count(log, "giving it back to the pool") > 0 ? "yes" : "no")
              << "; the consumer that stayed: " << frames.size() << " frames, " << missedSlots
              << " slots missed, longest gap " << longestGap / 1'000'000 << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(KillPatterns, Starvation,
                         testing::Values(KillPattern{"sigterm_100ms", SIGTERM, 100ms, 8, false},
                                         KillPattern{"sigterm_200ms", SIGTERM, 200ms, 8, false},
                                         KillPattern{"sigterm_300ms", SIGTERM, 300ms, 8, false},
                                         KillPattern{"sigterm_400ms", SIGTERM, 400ms, 8, false},
                                         KillPattern{"sigkill_250ms", SIGKILL, 250ms, 8, false},
                                         KillPattern{"eight_at_once", SIGTERM, 250ms, 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
