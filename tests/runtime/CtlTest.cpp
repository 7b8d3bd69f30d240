// holvane-camera-ctl against the live camera: what each command prints and its exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/cmio/linux/BusContract.h"
#include "tests/runtime/LiveCameraFixture.h"

namespace {

using testing::HasSubstr;

// Runs the ctl as a child process and compares what it prints, logs and returns with the state of
// a camera extension on the bus. One-shot commands go through run, which waits for their end,
// while the watching commands are kept as live children and read line by line. The ctl's errors
// gather in one log during a test, so a check on a single run notes the log's size first and reads
// only what follows. Tests of an absent or replaced extension stop the real one before they act,
// and two of them then take its bus name themselves.
struct CtlRun {
    std::optional<int> status;
    std::string output;
};

class Ctl : public LiveCamera {
  protected:
    // Blocks until the command has ended, so it suits only commands that end by themselves. When
    // the child cannot be started the status stays absent, which equals none of the expected
    // numbers.
    CtlRun run(const std::vector<std::string>& arguments) {
        auto program = ctl(arguments);
        if (!program) {
            return {};
        }
        auto output = program->readAll(20s);
        return {program->wait(10s), std::move(output)};
    }
    std::string errors() const { return fileText(folder.path() / "ctl.log"); }
    // What the ctl wrote to standard error from here on.
    std::string errorsSince(size_t mark) const { return errors().substr(mark); }

    // Asks for the Status property every 20 ms until its state is idle, whatever the mode after
    // the bar. A status that cannot be read counts as not idle yet and is asked for again, and the
    // steady clock keeps the deadline free of wall clock changes.
    bool idleWithin(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto status = bus->deviceProperty("Status");
            if (status && status->starts_with("idle|")) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The caps a GStreamer client negotiates on its first buffer from the camera; none when it
    // did not get one.
    std::optional<std::string> gstreamerCaps() {
        ChildProcess::Options options;
        options.captureOutput = true;
        options.errorFile = folder.path() / "gstreamer.log";
        // One buffer is enough to settle the caps, and num-buffers=1 makes the client leave by
        // itself afterwards. The -v option is what makes gst-launch print the caps that are
        // searched for below.
        auto client = ChildProcess::start(
            {"gst-launch-1.0", "-v", "pipewiresrc", "target-object=holvane-camera", "num-buffers=1",
             "!", "video/x-raw", "!", "fakesink"},
            options);
        if (!client) {
            return std::nullopt;
        }
        const auto output = client->readAll(functionalBound(20s));
        // An absent status differs from 0 as well, so only a client that ended well can give caps.
        if (client->wait(10s) != 0) {
            return std::nullopt;
        }
        const auto caps = output.find("pipewiresrc0.GstPad:src: caps = ");
        if (caps == std::string::npos) {
            return std::nullopt;
        }
        // Cuts from the pad's name to the end of that line. Without a newline the length comes out
        // larger than what is left, and substr then stops at the end of the text.
        return output.substr(caps, output.find('\n', caps) - caps);
    }
};

// The last three fields are width, height and thousandths of a frame per second, so 60000 stands
// for 60 fps.
const std::string hdMode = "1:0:1280:720:60000";

TEST_F(Ctl, ReadsTheStatusTheModeAndEveryProperty) {
    EXPECT_EQ(run({"status"}).output, std::string(standardStatus) + "\n");
    EXPECT_EQ(run({"mode"}).output, "1:0:1920:1080:30000\n");
    const auto properties = run({"properties"});
    EXPECT_EQ(properties.status, 0);
    // The same mode shows in several forms: 30000 thousandths of a frame per second become a frame
    // duration of 1000/30000 s, a thirtieth of a second, with equal shortest and longest durations
    // for the one format.
    for (const auto* line : {
             "device 4cc_hvmd_glob_0000 = 1:0:1920:1080:30000\n",
             "device 4cc_hvst_glob_0000 = idle|1:0:1920:1080:30000\n",
             "device CMIOExtensionPropertyDeviceModel = Holvane BRIO\n",
             "device CMIOExtensionPropertyDeviceTransportType = 1986622068\n",
             "stream CMIOExtensionPropertyStreamActiveFormatIndex = 0\n",
             "stream CMIOExtensionPropertyStreamFrameDuration = 1000/30000 s (flags 1, epoch 0)\n",
             "stream format 0 = 420v 1920x1080, frame duration 1000/30000 s to 1000/30000 s\n",
         }) {
        EXPECT_THAT(properties.output, HasSubstr(line));
    }
    // Only the presence of the manufacturer is checked here, not its value.
    EXPECT_THAT(properties.output,
                HasSubstr("provider CMIOExtensionPropertyProviderManufacturer = "));
}

TEST_F(Ctl, SetsTheModeAndPrintsARefusalWithStatusOne) {
    EXPECT_EQ(run({"set-mode", "1:0:1280:720:60000"}).status, 0);
    // A new device takes the mode on a moment later; the next calls must reach that one, as a
    // loaded machine may otherwise find the old device gone and the new one not yet there.
    ASSERT_TRUE(announcements->waitForStatus("idle|1:0:1280:720:60000", 10s));
    EXPECT_EQ(run({"mode"}).output, "1:0:1280:720:60000\n");

    // A refusal must leave the selection alone: after the attempt at 1921 the mode still reads
    // 1280x720, as set above. Status 1 marks an answer of no from the extension, apart from 2 for
    // a usage mistake and 3 for no extension.
    const auto refused = run({"set-mode", "1:0:1921:1080:30000"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(errors(), HasSubstr("local_holvane_mac_camera_extension.CameraError: "
                                    "invalidSelection (0)"));
    EXPECT_EQ(run({"mode"}).output, "1:0:1280:720:60000\n");
}

TEST_F(Ctl, AnswersUsageMistakesWithStatusTwo) {
    // The extension is up during these runs, so the 2 is about the arguments alone.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"bogus"}, {"set-mode"}, {"status", "extra"}, {"set-mode", "a", "b"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(run(arguments).status, 2);
    }
    EXPECT_EQ(run({"--help"}).status, 0);
}

TEST_F(Ctl, SaysTheExtensionIsNotRunningWithStatusThree) {
    // The extension has to be gone before the first command, or that command would be answered as
    // usual.
    ASSERT_EQ(camera->stop(), 0);
    // Each of these command lines is well formed, so 3 can come only from the missing extension
    // and not from the argument check.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"status"}, {"mode"}, {"set-mode", "1:0:1280:720:60000"}, {"properties"}, {"watch"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(run(arguments).status, 3);
    }
    EXPECT_THAT(errors(), HasSubstr("the extension is not running"));
}

TEST_F(Ctl, WatchRunsUntilStoppedBySigintOrSigterm) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto watch = ctl({"watch"});
        ASSERT_NE(watch, nullptr);
        // The first line shows that the watch is up and has reached the extension. A signal sent
        // sooner could arrive before the program is ready to handle it and end it with the
        // signal's default action.
        ASSERT_EQ(watch->readLine(10s), standardStatus);
        EXPECT_TRUE(watch->running());
        watch->signal(signal);
        // Being stopped is the normal way for a watch to end, so both signals must lead to status
        // 0.
        EXPECT_EQ(watch->wait(10s), 0);
    }
}

TEST_F(Ctl, SetModeReturnsOnceTheModeIsLiveSoAClientRightAfterGetsIt) {
    struct Round {
        const char* mode;
        const char* caps;
    };
    // The fixture starts at 1920x1080, so beginning with 1280x720 makes the first round a real
    // change, and the alternation keeps every later one a change too. The rate goes from 60000 in
    // the mode to 60/1 in the caps.
    const Round rounds[] = {
        {"1:0:1280:720:60000", "width=(int)1280, height=(int)720, framerate=(fraction)60/1"},
        {"1:0:1920:1080:30000", "width=(int)1920, height=(int)1080, framerate=(fraction)30/1"},
    };
    // Returning too early would be a matter of timing and might show in few rounds, hence the
    // twenty tries.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto& [mode, caps] = rounds[attempt % 2];
        SCOPED_TRACE(std::to_string(attempt) + ": " + mode);
        // The last round's client has left once the camera says idle again.
        ASSERT_TRUE(idleWithin(functionalBound(10s)));
        const auto mark = errors().size();
        ASSERT_EQ(run({"set-mode", mode}).status, 0) << errors();
        // An empty log also shows that no client was still in the way, as set-mode would then have
        // said that the change waits.
        EXPECT_EQ(errorsSince(mark), "");
        // The client starts with no pause or status check after set-mode. A wait put here would
        // hide a set-mode that returns before the mode is live.
        const auto got = gstreamerCaps();
        ASSERT_TRUE(got) << fileText(folder.path() / "gstreamer.log");
        EXPECT_THAT(*got, HasSubstr(caps));
    }
}

TEST_F(Ctl, SetModeWhileAClientStreamsSaysTheChangeWaitsAndReturns) {
    auto client = startGStreamerConsumer();
    ASSERT_NE(client, nullptr);
    // The change must arrive during streaming; sent before the client has started, it would apply
    // at once and nothing would wait.
    ASSERT_TRUE(announcements->waitForStatus("streaming|1:0:1920:1080:30000", 20s));
    const auto mark = errors().size();
    EXPECT_EQ(run({"set-mode", hdMode}).status, 0);
    EXPECT_THAT(errorsSince(mark), HasSubstr("the new mode applies when the last one stops"));
    // The two commands differ on purpose while the client streams: mode gives the selection,
    // already 1280x720, and status gives what is live, still 1920x1080.
    EXPECT_EQ(run({"mode"}).output, hdMode + "\n");
    EXPECT_THAT(run({"status"}).output, HasSubstr("|1:0:1920:1080:30000"));
}

TEST_F(Ctl, WatchSaysWhenTheExtensionLeavesAndWhenItComesBack) {
    auto watch = ctl({"watch"});
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(watch->readLine(10s), standardStatus);
    // The watch is already running here and has to survive the extension's end, since the same
    // child must print both of the lines that follow.
    ASSERT_EQ(camera->stop(), 0);
    EXPECT_EQ(watch->readLine(functionalBound(10s)), "not running");
    restartCamera();
    // No mode was set in between, so the restarted extension comes back with the status the watch
    // printed first.
    EXPECT_EQ(watch->readLine(functionalBound(10s)), standardStatus);
    EXPECT_TRUE(watch->running());
}

TEST_F(Ctl, WatchEndsOnceItsReaderIsGoneOrItsCountIsOut) {
    // head leaves after one line and closes the pipe's reading end. The shell returns head's
    // status, so what this checks of the watch is that the pipeline ends in time, not its exit
    // status. The inner quotes keep a program path with spaces in one piece.
    auto piped = ChildProcess::start(
        {"sh", "-c", std::string("'") + HOLVANE_CTL_PROGRAM + "' watch | head -n 1"});
    ASSERT_NE(piped, nullptr);
    // No status follows the first, so only a watch that notices its closed pipe ends.
    EXPECT_EQ(piped->wait(functionalBound(10s)), 0);

    // The status printed at the start counts as the first of the two, so the watch must still run
    // after it and end after the one change of mode below.
    auto counted = ctl({"watch", "--count", "2"});
    ASSERT_NE(counted, nullptr);
    ASSERT_EQ(counted->readLine(10s), standardStatus);
    EXPECT_TRUE(counted->running());
    // The counted watch's next line shows the change becoming live, so set-mode itself need not
    // wait for it.
    ASSERT_EQ(run({"set-mode", "--no-wait", hdMode}).status, 0);
    EXPECT_EQ(counted->readLine(functionalBound(10s)), "idle|" + hdMode);
    EXPECT_EQ(counted->wait(functionalBound(10s)), 0);
}

TEST_F(Ctl, ABusNameHeldByAnotherProgramIsSaidSoWithStatusThree) {
    // The extension must give up the bus name first, because the request for it below fails while
    // another connection owns it.
    ASSERT_EQ(camera->stop(), 0);
    auto impostor = sdbus::createSessionBusConnection();
    impostor->requestName(std::string(cmio::bus::serviceName));
    // The loop runs on a thread of its own, so the connection can answer calls while this thread
    // is blocked in run.
    impostor->enterEventLoopAsync();
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"status"}, {"set-mode", hdMode}, {"watch"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto mark = errors().size();
        // The status is the one for an extension that is not running; the message is what tells
        // the two situations apart.
        EXPECT_EQ(run(arguments).status, 3);
        EXPECT_THAT(errorsSince(mark),
                    HasSubstr("is owned by a program that is not the extension"));
    }
    impostor->leaveEventLoop();
}

// A device replaced between the ctl finding it and asking it: the ctl finds the device again and
// asks that one, once; a successor gone as well is a refusal, not another round. A stand-in holds
// the bus name, and this thread answers its calls, so the first device is gone before the ctl
// hears that it is.
TEST_F(Ctl, ACallToAReplacedDeviceGoesToItsSuccessorOnce) {
    ASSERT_EQ(camera->stop(), 0);
    using Modes = std::vector<cmio::bus::Mode>;
    for (const bool successorAnswers : {true, false}) {
        SCOPED_TRACE(successorAnswers ? "the successor answers" : "the successor is gone too");
        auto stand = sdbus::createSessionBusConnection();
        // The object manager on the root path lets a caller list the devices below it, and so find
        // the second one after the first is gone.
        auto root = sdbus::createObject(*stand, std::string(cmio::bus::rootPath));
        root->addObjectManager();
        root->finishRegistration();
        // Publishes a device under the path prefix and the given generation, with answer as its
        // method for the modes. The answer may take a Result and reply later, as the first device
        // does, or return its value at once, as the second does. The device exists on the bus as
        // long as the returned object does.
        auto device = [&](const std::string& generation, auto answer) {
            auto object =
                sdbus::createObject(*stand, std::string(cmio::bus::devicePathPrefix) + generation);
            object->registerMethod(std::string(cmio::bus::availableModesMethod))
                .onInterface(std::string(cmio::bus::deviceInterface))
                .implementedAs(std::move(answer));
            object->finishRegistration();
            return object;
        };
        int firstAsked = 0;
        int secondAsked = 0;
        // Holds the first call's reply open, so that the error can be sent after the devices have
        // changed places.
        std::optional<sdbus::Result<Modes>> unanswered;
        auto replaced = device("1", [&](sdbus::Result<Modes>&& result) {
            ++firstAsked;
            unanswered = std::move(result);
        });
        // Declared outside the loop so that the second device stays published until the ctl has
        // ended.
        std::unique_ptr<sdbus::IObject> successor;
        // The name is taken only once the first device is in place, so whoever finds the name
        // finds a device as well.
        stand->requestName(std::string(cmio::bus::serviceName));

        const auto mark = errors().size();
        auto program = ctl({"modes"});
        ASSERT_NE(program, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + functionalBound(20s);
        // All calls are answered on this thread from within this loop, so the counters and the
        // held reply need no lock. It has to go on until the ctl ends, as the ctl is itself
        // waiting for these answers.
        while (program->running() && std::chrono::steady_clock::now() < deadline) {
            // Handles all that has already arrived before looking at the held reply.
            while (stand->processPendingRequest()) {
            }
            if (unanswered) {
                // The order matters: the first device goes, the second appears, and only then does
                // the ctl hear of the error. Sent earlier, the error could let the ctl search
                // again and find the old device or none.
                replaced.reset();
                successor = device("2", [&, successorAnswers]() -> Modes {
                    ++secondAsked;
                    if (!successorAnswers) {
                        // sdbus turns the thrown error into an error reply to the caller.
                        throw sdbus::Error("org.freedesktop.DBus.Error.UnknownObject", "gone");
                    }
                    return {sdbus::make_struct(std::string("1:0:640:480:30000"), int32_t{640},
                                               int32_t{480}, int64_t{30000}, true)};
                });
                unanswered->returnError(
                    sdbus::Error("org.freedesktop.DBus.Error.UnknownObject", "replaced"));
                // Clearing the held reply makes the swap happen once; otherwise the next pass
                // would publish the second device again and answer the same call twice.
                unanswered.reset();
            }
            const auto poll = stand->getEventLoopPollData();
            // Sleeps until the bus has something or 10 ms are over, so the loop does not spin and
            // still notices soon that the ctl has ended.
            pollfd ready{poll.fd, poll.events, 0};
            ::poll(&ready, 1, 10);
        }
        const auto output = program->readAll(10s);
        const auto status = program->wait(10s);
        EXPECT_EQ(firstAsked, 1);
        // One call to each device holds in both rounds. With the second device refusing, another
        // try by the ctl would raise this count to 2.
        EXPECT_EQ(secondAsked, 1);
        if (successorAnswers) {
            EXPECT_EQ(status, 0) << errorsSince(mark);
            EXPECT_THAT(output, HasSubstr("1:0:640:480:30000"));
        } else {
            // The name still has its owner and a device did answer, so this is a refusal with
            // status 1 and not the 3 of a missing extension.
            EXPECT_EQ(status, 1);
            EXPECT_THAT(errorsSince(mark),
                        HasSubstr("refused: org.freedesktop.DBus.Error.UnknownObject"));
        }
    }
}

TEST_F(Ctl, PrintsStatusModeAndPropertiesAsJson) {
    // With the last argument false, text that is not JSON gives a discarded value instead of an
    // exception from the parser.
    const auto status = nlohmann::json::parse(run({"status", "--json"}).output, nullptr, false);
    EXPECT_EQ(status.value("status", ""), standardStatus);
    EXPECT_EQ(status.value("state", ""), "idle");
    // The defaults given to value are wrong on purpose: a missing width reads as 0 and fails
    // against 1920.
    EXPECT_EQ(status["output"].value("width", 0), 1920);

    const auto mode = nlohmann::json::parse(run({"mode", "--json"}).output, nullptr, false);
    // The whole object is compared, so a missing field, an additional one or a number printed as
    // text fails.
    EXPECT_EQ(mode, nlohmann::json::parse(R"({"mode": "1:0:1920:1080:30000", "location": 0,
        "width": 1920, "height": 1080, "milliFPS": 30000})"));

    const auto properties =
        nlohmann::json::parse(run({"properties", "--json"}).output, nullptr, false);
    // Indexing by key throws on a value that is no object, so the test must stop here if the parse
    // failed.
    ASSERT_TRUE(properties.is_object());
    EXPECT_EQ(properties["device"].value("4cc_hvst_glob_0000", ""), standardStatus);
    EXPECT_EQ(properties["device"].value("CMIOExtensionPropertyDeviceTransportType", 0),
              1986622068);
    EXPECT_EQ(properties["stream"]["CMIOExtensionPropertyStreamFrameDuration"],
              nlohmann::json::parse(R"({"value": 1000, "timescale": 30000, "flags": 1,
                  "epoch": 0})"));
    // The length is asserted first because the next line reads element 0, which must exist.
    ASSERT_EQ(properties["formats"].size(), 1u);
    EXPECT_EQ(properties["formats"][0].value("pixelFormat", ""), "420v");
}

TEST_F(Ctl, ListsTheModesOnOfferAndWarnsOfAModeOutsideThem) {
    const auto listed = run({"modes"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_THAT(listed.output, testing::StartsWith("  MODE "));
    // The star marks the selected mode and takes the place of the two blanks that open the
    // heading. The repeated spaces in the pattern allow for columns of any width.
    EXPECT_THAT(listed.output,
                testing::ContainsRegex("\n\\* 1:0:1920:1080:30000 +1920x1080 +30 fps\n"));
    const auto modes = nlohmann::json::parse(run({"modes", "--json"}).output, nullptr, false);
    ASSERT_TRUE(modes.is_array());
    // A mode without the field counts as not selected, and exactly one may be selected.
    EXPECT_EQ(std::count_if(modes.begin(), modes.end(),
                            [](const auto& mode) { return mode.value("selected", false); }),
              1);

    auto mark = errors().size();
    // 29970 is 29.97 fps, which is not on offer. That earns a warning and no refusal: the status
    // is 0 and the mode command gives the new value afterwards.
    EXPECT_EQ(run({"set-mode", "1:0:1920:1080:29970"}).status, 0);
    EXPECT_THAT(errorsSince(mark),
                HasSubstr("warning: the camera offers no 1920x1080 at 29.97 fps"));
    EXPECT_EQ(run({"mode"}).output, "1:0:1920:1080:29970\n");
    mark = errors().size();
    EXPECT_EQ(run({"set-mode", hdMode}).status, 0);
    // A mode on offer must add nothing to the log, so the warning above depends on the mode and
    // not on set-mode as such.
    EXPECT_EQ(errorsSince(mark), "");
}

// The stream's counts grow with what a client receives: every frame sent counted, none before the
// first client, each reading at least the one before.
TEST_F(Ctl, StatsCountWhatTheStreamSent) {
    auto counts = [&] {
        return nlohmann::json::parse(run({"stats", "--json"}).output, nullptr, false);
    };
    const auto before = counts();
    ASSERT_TRUE(before.is_object()) << errors();
    // The default of 1 makes a missing count fail, where a default of 0 would pass for a stream
    // that has sent nothing.
    EXPECT_EQ(before.value("framesSent", uint64_t{1}), 0u);

    // The first reading with frames in it, then one with more.
    auto moreThan = [&](uint64_t sent) {
        const auto deadline = std::chrono::steady_clock::now() + functionalBound(20s);
        auto reading = counts();
        while (reading.value("framesSent", uint64_t{0}) <= sent &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            reading = counts();
        }
        return reading;
    };
    auto client = startGStreamerConsumer();
    ASSERT_NE(client, nullptr);
    const auto first = moreThan(0);
    const auto second = moreThan(first.value("framesSent", uint64_t{0}));
    for (const char* name : {"framesSent", "repeats", "cameraDrops", "discontinuities", "ticks",
                             "tickLatenessP50Ns", "tickLatenessP99Ns", "tickLatenessMaxNs"}) {
        EXPECT_TRUE(second.contains(name)) << name;
    }
    EXPECT_GT(first.value("framesSent", uint64_t{0}), 0u);
    EXPECT_GT(second.value("framesSent", uint64_t{0}), first.value("framesSent", uint64_t{0}));
    EXPECT_GE(second.value("ticks", uint64_t{0}), first.value("ticks", uint64_t{0}));
    // The median cannot exceed the largest lateness, whatever the machine's load, so no absolute
    // time is needed here.
    EXPECT_LE(second.value("tickLatenessP50Ns", uint64_t{0}),
              second.value("tickLatenessMaxNs", uint64_t{0}));
    // A repeat is a sent frame too, so repeats can at most equal the frames sent.
    EXPECT_LE(second.value("repeats", uint64_t{0}), second.value("framesSent", uint64_t{0}));

    // --watch prints the counts again each second, and ends once its reader has gone.
    ChildProcess::Options pipedOptions;
    pipedOptions.captureOutput = true;
    // After two lines head closes the pipe, and the pipeline can end in time only if the ctl
    // notices that its reader has left.
    auto piped = ChildProcess::start(
        {"sh", "-c", std::string("'") + HOLVANE_CTL_PROGRAM + "' stats --watch | head -n 2"},
        pipedOptions);
    ASSERT_NE(piped, nullptr);
    for (int reading = 0; reading < 2; ++reading) {
        EXPECT_THAT(piped->readLine(functionalBound(20s)).value_or(""),
                    testing::StartsWith("frames "));
    }
    EXPECT_EQ(piped->wait(functionalBound(20s)), 0);

    // The plain form is one complete line. The lateness figures are left open, as they vary with
    // the machine.
    const auto line = run({"stats"});
    EXPECT_EQ(line.status, 0);
    EXPECT_THAT(line.output,
                testing::MatchesRegex("frames [0-9]+, repeats [0-9]+, camera drops "
                                      "[0-9]+, discontinuities [0-9]+; tick lateness "
                                      "p50 .* ms \\([0-9]+ ticks in the last minute\\)\n"));
}

// stats --watch reads the counts again and again, each reading a line of its own, until SIGINT or
// SIGTERM.
TEST_F(Ctl, StatsWatchReadsAgainUntilStoppedBySigintOrSigterm) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto watching = ctl({"stats", "--watch", "--json"});
        ASSERT_NE(watching, nullptr);
        // Two readings from one child show that it repeats, and they come before the signal so
        // that the program is known to be up when it is stopped.
        for (int reading = 0; reading < 2; ++reading) {
            const auto line = watching->readLine(functionalBound(10s));
            ASSERT_TRUE(line) << errors();
            // contains is false for a discarded value too, so a line that is not complete JSON by
            // itself fails here.
            EXPECT_TRUE(nlohmann::json::parse(*line, nullptr, false).contains("framesSent"))
                << *line;
        }
        EXPECT_TRUE(watching->running());
        watching->signal(signal);
        EXPECT_EQ(watching->wait(10s), 0);
    }
}

}  // namespace
