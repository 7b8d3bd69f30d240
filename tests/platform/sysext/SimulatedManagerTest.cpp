/*
 * Tests the simulated extension manager that stands in for the system service: requests go in,
 * callbacks come back through the main queue, and the installed copies change accordingly. The
 * fixture makes the manager the shared one of a simulated environment and attaches a recording
 * delegate to each request it submits. A test usually sets up the manager, calls submit, then
 * drain, and compares the lines drain returns. Delays run on the scheduler's simulated clock,
 * which moves only when a test advances it.
 */
#include "platform/sysext/sim/SimulatedManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/platform/sysext/RecordingDelegate.h"
#include "tests/support/SimulatedEnvironment.h"

namespace {

using namespace std::chrono_literals;
using sysext::ErrorCode;
using sysext::ExtensionProperties;
using sysext::Request;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string camera = "local.example.camera";
const std::string other = "local.example.other";

platform::Services withManager(std::shared_ptr<sysext::Manager> manager) {
    platform::Services services;
    services.extensionManager = std::move(manager);
    return services;
}

std::string code(ErrorCode error) {
    return std::to_string(static_cast<int64_t>(error));
}

class SimulatedManagerTest : public testing::Test {
  protected:
    // Only camera has a packaged copy, at version 7, so requests for other can serve as the case
    // where nothing is available to install.
    SimulatedManagerTest() { manager->setPackaged(ExtensionProperties{camera, "7"}); }

    std::shared_ptr<Request> submit(Request::Kind kind, const std::string& identifier = camera) {
        auto queue = dispatch::Queue::main();
        std::shared_ptr<Request> request;
        // The request is used right after the switch, so a new kind needs its own case here or the
        // pointer stays null.
        switch (kind) {
            case Request::Kind::properties:
                request = Request::propertiesRequest(identifier, queue);
                break;
            case Request::Kind::activation:
                request = Request::activationRequest(identifier, queue);
                break;
            case Request::Kind::deactivation:
                request = Request::deactivationRequest(identifier, queue);
                break;
        }
        request->setDelegate(delegate);
        // Submitting only hands the request over. Its callbacks wait in the scheduler until drain
        // or an explicit run, so a test can still change the delegate's answer or drop the
        // delegate in between.
        manager->submitRequest(request);
        return request;
    }

    std::vector<std::string> drain() {
        // Runs what is due now without moving the clock; a delayed answer needs advance first. The
        // events are taken out, so each drain shows only what came since the last one.
        env.scheduler().runUntilIdle();
        return std::exchange(delegate->events, {});
    }

    std::shared_ptr<sysext::SimulatedManager> manager = sysext::SimulatedManager::make();
    // Built from manager, which must therefore be declared before it.
    SimulatedEnvironment env{withManager(manager)};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SimulatedManagerTest, SharedManagerIsTheInstalledOne) {
    EXPECT_EQ(sysext::Manager::sharedManager(), manager);
}

TEST_F(SimulatedManagerTest, ReportsOnlyCopiesOfTheAskedIdentifierInOrder) {
    // The flags after the version are enabled, uninstalling and awaiting approval. The copy of
    // other is left out of the answer, and an identifier with no copies gets an empty list, not a
    // failure.
    manager->setInstalled(
        {{other, "1", true}, {camera, "3", false, false, true}, {camera, "4", true}});
    submit(Request::Kind::properties);
    EXPECT_THAT(drain(), ElementsAre("found " + camera + "@3+awaiting " + camera + "@4+enabled"));
    submit(Request::Kind::properties, "local.example.none");
    EXPECT_THAT(drain(), ElementsAre("found"));
}

TEST_F(SimulatedManagerTest, CallbacksArriveOnTheRequestQueueNotDuringSubmit) {
    submit(Request::Kind::properties);
    EXPECT_THAT(delegate->events, IsEmpty());
    // The answer already exists as one waiting task, although the delegate has heard nothing yet.
    EXPECT_EQ(env.scheduler().pendingCount(), 1u);
    EXPECT_THAT(drain(), ElementsAre("found"));
}

TEST_F(SimulatedManagerTest, ActivationInstallsThePackagedCopyAndTellsTheObserver) {
    std::vector<sysext::SimulatedManager::State> seen;
    manager->setStateObserver([&](const auto& state) { seen.push_back(state); });
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("finished"));
    EXPECT_THAT(manager->installed(), ElementsAre(ExtensionProperties{camera, "7", true}));
    // One activation reports exactly one change, and the observer is handed the state that
    // includes it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back(), manager->state());
}

TEST_F(SimulatedManagerTest, ActivationWithoutPackagedCopyFailsAsNotFound) {
    submit(Request::Kind::activation, other);
    EXPECT_THAT(drain(), ElementsAre("failed " + code(ErrorCode::extensionNotFound)));
    EXPECT_THAT(manager->installed(), IsEmpty());
}

TEST_F(SimulatedManagerTest, ActivationOverAnEnabledCopyAsksAndFollowsTheAnswer) {
    manager->setInstalled({{camera, "5", true}});

    // A cancelled replacement ends the request with requestCanceled and leaves version 5
    // untouched, so the second activation meets the same copy and asks again.
    delegate->answer = sysext::ReplacementAction::cancel;
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(),
                ElementsAre("replace 5 with 7", "failed " + code(ErrorCode::requestCanceled)));
    EXPECT_THAT(manager->installed(), ElementsAre(ExtensionProperties{camera, "5", true}));

    delegate->answer = sysext::ReplacementAction::replace;
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("replace 5 with 7", "finished"));
    EXPECT_THAT(manager->installed(), ElementsAre(ExtensionProperties{camera, "7", true}));
    // The answers of both requests are kept, in the order given.
    EXPECT_THAT(manager->replacementAnswers(),
                ElementsAre(sysext::ReplacementAction::cancel, sysext::ReplacementAction::replace));
}

TEST_F(SimulatedManagerTest, ApprovalIsAskedOnceAndTheCopyAwaitsItMeanwhile) {
    manager->setApprovalRequired(true);
    auto activation = submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("approval"));

    submit(Request::Kind::properties);
    EXPECT_THAT(drain(), ElementsAre("found " + camera + "@7+awaiting"));

    // Returns true because an activation is waiting, and false further down, once nothing is.
    EXPECT_TRUE(manager->approve());
    EXPECT_THAT(drain(), ElementsAre("finished"));
    // The properties request was submitted later, but the finish still has to belong to the
    // activation that was waiting.
    EXPECT_EQ(delegate->requests.back(), activation);
    EXPECT_THAT(manager->installed(), ElementsAre(ExtensionProperties{camera, "7", true}));
    EXPECT_FALSE(manager->approve());

    // Once allowed, a reinstallation goes through without asking.
    submit(Request::Kind::deactivation);
    EXPECT_THAT(drain(), ElementsAre("finished"));
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("finished"));
}

TEST_F(SimulatedManagerTest, AutomaticApprovalComesAfterItsDelay) {
    manager->setApprovalRequired(true);
    manager->setAutomaticApproval(2s);
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("approval"));
    // One millisecond short of the two seconds nothing may arrive, and the next millisecond brings
    // the finish. This pins the delay to its exact length.
    env.scheduler().advance(1999ms);
    EXPECT_THAT(drain(), IsEmpty());
    env.scheduler().advance(1ms);
    EXPECT_THAT(drain(), ElementsAre("finished"));
}

TEST_F(SimulatedManagerTest, RestartRequiredDefersActivationAndRemoval) {
    manager->setRestartRequired(true);
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("finished after reboot"));
    // The request has ended, but the copy appears only after restart().
    EXPECT_THAT(manager->installed(), IsEmpty());
    manager->restart();
    EXPECT_THAT(manager->installed(), ElementsAre(ExtensionProperties{camera, "7", true}));

    submit(Request::Kind::deactivation);
    EXPECT_THAT(drain(), ElementsAre("finished after reboot"));
    submit(Request::Kind::properties);
    // Until the restart the copy is still listed and enabled, now also marked as uninstalling.
    EXPECT_THAT(drain(), ElementsAre("found " + camera + "@7+enabled+uninstalling"));
    manager->restart();
    EXPECT_THAT(manager->installed(), IsEmpty());
}

TEST_F(SimulatedManagerTest, DeactivationRemovesOrFailsWhenNothingIsInstalled) {
    // Version 7 is packaged but not installed, and deactivation looks only at installed copies.
    submit(Request::Kind::deactivation);
    EXPECT_THAT(drain(), ElementsAre("failed " + code(ErrorCode::extensionNotFound)));

    manager->setInstalled({{other, "1", true}, {camera, "7", true}});
    submit(Request::Kind::deactivation);
    EXPECT_THAT(drain(), ElementsAre("finished"));
    EXPECT_THAT(manager->installed(), ElementsAre(ExtensionProperties{other, "1", true}));
}

TEST_F(SimulatedManagerTest, ScriptedFailureEndsOnlyTheNextRequest) {
    manager->failNextRequest(sysext::Error{"Nope.", "Elsewhere", -9});
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("failed -9"));
    EXPECT_THAT(manager->installed(), IsEmpty());
    // The scripted error was used up by the first request, so the same activation now goes
    // through.
    submit(Request::Kind::activation);
    EXPECT_THAT(drain(), ElementsAre("finished"));
}

TEST_F(SimulatedManagerTest, SilentServiceRecordsRequestsAndAnswersNothing) {
    manager->setAnswering(false);
    auto request = submit(Request::Kind::activation);
    // Even an hour of simulated time brings no answer, though the request is still listed as
    // submitted.
    env.scheduler().advance(1h);
    EXPECT_THAT(drain(), IsEmpty());
    EXPECT_THAT(manager->submitted(), ElementsAre(request));
    EXPECT_THAT(manager->installed(), IsEmpty());
}

TEST_F(SimulatedManagerTest, AnswerDelayHoldsTheAnswerBack) {
    manager->setAnswerDelay(500ms);
    submit(Request::Kind::properties);
    env.scheduler().advance(499ms);
    EXPECT_THAT(drain(), IsEmpty());
    env.scheduler().advance(1ms);
    EXPECT_THAT(drain(), ElementsAre("found"));
}

TEST_F(SimulatedManagerTest, StrayCallbacksReachAnyRequestEvenAfterItEnded) {
    auto first = submit(Request::Kind::properties);
    EXPECT_THAT(drain(), ElementsAre("found"));
    manager->sendFinished(first, sysext::RequestResult::willCompleteAfterReboot);
    manager->sendFailed(first, sysext::Error{"Late.", "Elsewhere", 3});
    manager->sendNeedsUserApproval(first);
    manager->sendFoundProperties(first, {{camera, "2", true}});
    // The callback fills this variable by reference during drain, so it must outlive that call. It
    // stays empty if the question is never answered.
    std::optional<sysext::ReplacementAction> answered;
    manager->askReplacement(first, {camera, "1"}, {camera, "2"},
                            [&](sysext::ReplacementAction action) { answered = action; });
    EXPECT_THAT(drain(), ElementsAre("finished after reboot", "failed 3", "approval",
                                     "found " + camera + "@2+enabled", "replace 1 with 2"));
    EXPECT_EQ(answered, sysext::ReplacementAction::replace);
    // The list also holds the request's ordinary answer from the first drain, so that one is
    // checked here along with the stray ones.
    for (const auto& request : delegate->requests) {
        EXPECT_EQ(request, first);
    }
}

TEST_F(SimulatedManagerTest, DelegateThatIsGoneHearsNothingAndReplacementIsCancelled) {
    manager->setInstalled({{camera, "5", true}});
    auto request = submit(Request::Kind::activation);
    // Drops the fixture's only pointer to the delegate before any callback has run. The test then
    // runs the scheduler directly, because drain would read the events through the null pointer.
    delegate.reset();
    env.scheduler().runUntilIdle();
    // With nobody to ask, the replacement counts as cancelled, so the enabled version 5 stays.
    EXPECT_THAT(manager->replacementAnswers(), ElementsAre(sysext::ReplacementAction::cancel));
    EXPECT_THAT(manager->installed(), ElementsAre(ExtensionProperties{camera, "5", true}));
}

}  // namespace
