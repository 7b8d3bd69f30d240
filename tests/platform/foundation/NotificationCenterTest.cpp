/*
 * These tests cover how a notification center chooses, calls and forgets its observers. A post
 * reaches a block when the names are equal and the block was registered either for that very
 * object or for none. Blocks run inside the call to `post`, so the tests can look at what was
 * recorded as soon as it returns. Further tests change the observers during a post, check object
 * and block lifetimes, and use one center from several threads.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment/Environment.h"

namespace {

using foundation::NotificationCenter;

// Collects the tags of the blocks that ran, in the order of the calls.
struct Recorder {
    std::vector<std::string> seen;
    NotificationCenter::Block block(std::string tag) {
        // The block holds a pointer to this recorder, so the recorder must stay in place for as
        // long as anything is posted to the block.
        return [this, tag](const NotificationCenter::Notification&) { seen.push_back(tag); };
    }
};

TEST(NotificationCenter, DeliversByNameAndObjectIdentity) {
    NotificationCenter center;
    auto session = std::make_shared<int>(1);
    auto twin = std::make_shared<int>(1);  // equal value, other object
    Recorder recorder;
    center.addObserver("error", session, recorder.block("session"));
    center.addObserver("error", nullptr, recorder.block("any"));
    center.addObserver("other", session, recorder.block("other name"));

    // The first post reaches "session" and "any", in the order they were added. The twin is equal
    // in value but is another object, and the null post names no object, so each of those reaches
    // "any" alone.
    center.post("error", session);
    center.post("error", twin);
    center.post("error", nullptr);

    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"session", "any", "any", "any"}));
}

TEST(NotificationCenter, PassesNameAndObjectToTheBlock) {
    NotificationCenter center;
    auto device = std::make_shared<std::string>("brio");
    std::shared_ptr<const void> received;
    std::string name;
    center.addObserver("gone", device, [&](const NotificationCenter::Notification& n) {
        received = n.object;
        name = n.name;
    });
    center.post("gone", device);
    // Compares addresses: the block must receive the posted object itself, not a copy of it.
    EXPECT_EQ(received, device);
    EXPECT_EQ(name, "gone");
}

TEST(NotificationCenter, RemovedObserversAreNotCalledAndUnknownTokensAreIgnored) {
    NotificationCenter center;
    Recorder recorder;
    auto first = center.addObserver("n", nullptr, recorder.block("first"));
    auto second = center.addObserver("n", nullptr, recorder.block("second"));
    EXPECT_NE(first, second);

    center.removeObserver(first);
    // Removing the same token twice, or a token that was not handed out here, must leave the
    // second observer in place.
    center.removeObserver(first);
    center.removeObserver(NotificationCenter::Token{});
    center.removeObserver(NotificationCenter::Token{9999});
    center.post("n", nullptr);

    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"second"}));
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, ABlockMayRemoveObserversPostAndAddDuringAPost) {
    NotificationCenter center;
    Recorder recorder;
    // Both tokens are declared first because the block refers to them. They get their values when
    // `addObserver` returns, before the first post reads them.
    NotificationCenter::Token self{}, later{};
    self = center.addObserver("n", nullptr, [&](const NotificationCenter::Notification&) {
        recorder.seen.push_back("self");
        // The block goes on using its captures after removing itself, so the center has to keep a
        // running block alive until it returns.
        center.removeObserver(self);
        center.removeObserver(later);
        center.addObserver("n", nullptr, recorder.block("added"));
        // A post inside a block is delivered at once, and it must not wait on a lock held by the
        // outer post.
        center.post("nested", nullptr);
    });
    later = center.addObserver("n", nullptr, recorder.block("later"));
    center.addObserver("nested", nullptr, recorder.block("nested"));

    center.post("n", nullptr);
    // "later" was removed before its turn; "added" joins from the next post on.
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"self", "nested"}));

    recorder.seen.clear();
    // "self" and "later" are gone, so only the observer added during the first post answers.
    center.post("n", nullptr);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"added"}));
}

TEST(NotificationCenter, ObservingDoesNotKeepTheObjectAliveNorMatchItsSuccessor) {
    NotificationCenter center;
    Recorder recorder;
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watch = object;
    center.addObserver("n", object, recorder.block("old"));
    object.reset();
    // The test held the only owning pointer, so an expired watch proves that the center keeps no
    // ownership of the observed object.
    EXPECT_TRUE(watch.expired());

    // Often placed at the very address of the one that went.
    auto successor = std::make_shared<int>(7);
    center.post("n", successor);
    EXPECT_TRUE(recorder.seen.empty());
}

TEST(NotificationCenter, ReleasesTheBlockWhenTheObserverIsRemoved) {
    NotificationCenter center;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    auto token =
        center.addObserver("n", nullptr, [captured](const NotificationCenter::Notification&) {});
    // From here the copy inside the block is the only owner, so the watch shows exactly when the
    // center lets go of the block.
    captured.reset();
    EXPECT_FALSE(watch.expired());
    center.removeObserver(token);
    EXPECT_TRUE(watch.expired());
}

TEST(NotificationCenter, PostsAndRemovalsFromSeveralThreads) {
    NotificationCenter center;
    // Atomic because blocks may run on several threads at the same time.
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto token = center.addObserver(
                    "n", nullptr, [&](const NotificationCenter::Notification&) { ++calls; });
                center.post("n", nullptr);
                center.removeObserver(token);
            }
        });
    }
    for (auto& thread : threads) {
        // The threads refer to the center and the counter on this stack, so they must end before
        // either is checked or destroyed.
        thread.join();
    }
    EXPECT_EQ(center.observerCount(), 0u);
    // Four threads with 200 posts each make 800 calls at least. A post may also reach observers
    // that other threads have registered at that moment, hence no exact count.
    EXPECT_GE(calls.load(), 800);  // each post reaches at least its own observer
}

TEST(NotificationCenter, DefaultCenterIsTheInstalledOne) {
    auto center = std::make_shared<NotificationCenter>();
    platform::Services services;
    services.notificationCenter = center;
    platform::Environment environment{services};
    EXPECT_EQ(NotificationCenter::defaultCenter(), center);
}

}  // namespace
