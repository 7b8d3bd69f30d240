// The in-process demo client on virtual time: it streams from the extension for its span, prints
// every status the camera announces on a line of its own, then one summary line, and hands back
// the exit status.

#include "extension/demo/DemoClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "extension/core/CameraStream.h"
#include "platform/dispatch/Queue.h"
#include "tests/extension/capture/CaptureFixture.h"

namespace holvane {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

// One run of the demo client: whether a camera is attached, the status lines it must print before
// the summary, its exit status, and bounds for the figures in the summary.
struct DemoCase {
    const char* name;
    bool withBrio;
    Strings statuses;
    int exitStatus;
    // Frames delivered, within [least, most].
    uint64_t least;
    // A range rather than one number: two seconds at 30 fps make about 60 frames, and the start-up
    // time may cost a frame or two. Without a camera both ends are 0.
    uint64_t most;
    double rate;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter
// in place of its raw bytes.
void PrintTo(const DemoCase& param, std::ostream* out) {
    *out << param.name;
}

class DemoClientTest : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoClientTest, PrintsEveryStatusThenASummaryAndEnds) {
    const auto& param = GetParam();
    CaptureFixture world;
    if (param.withBrio) {
        world.addBrio();
    }
    // Stays empty until the client calls back, so the comparison below also fails for a client
    // that never ends.
    std::optional<int> finished;
    auto demo = std::make_shared<DemoClient>(world.cameraHost(), world.provider->provider(),
                                             world.device->source()->stream(), world.feed->queue(),
                                             2s, [&finished](int status) { finished = status; });
    testing::internal::CaptureStdout();
    // begin is only queued here. It runs once advance turns the main queue, so the output capture
    // is already in place when the first status is printed.
    dispatch::Queue::main()->async([demo] { demo->begin(); });
    // One second more than the client's span of 2 s, which leaves room for start-up and for the
    // closing lines.
    world.advance(3s);
    const std::string printed = testing::internal::GetCapturedStdout();

    ASSERT_EQ(finished, param.exitStatus);
    Strings lines;
    std::istringstream stream(printed);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty());
    const std::string summary = lines.back();
    // With the summary taken off, the remaining lines must equal the expected statuses exactly, in
    // order and in number.
    lines.pop_back();
    EXPECT_EQ(lines, param.statuses);

    unsigned long long frames = 0;
    unsigned long long repeats = 0;
    unsigned long long discontinuities = 0;
    double rate = -1;
    // sscanf returns the number of fields converted, so 4 means that each figure was read.
    ASSERT_EQ(std::sscanf(summary.c_str(),
                          "summary: frames delivered %llu, repeats %llu, discontinuities %llu, "
                          "output rate %lf fps",
                          &frames, &repeats, &discontinuities, &rate),
              4)
        << summary;
    EXPECT_GE(frames, param.least);
    EXPECT_LE(frames, param.most);
    EXPECT_EQ(repeats, 0u);
    EXPECT_EQ(discontinuities, 0u);
    EXPECT_NEAR(rate, param.rate, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, DemoClientTest,
    ::testing::Values(
        // Two seconds at 30 fps from the first frame, which comes one camera frame in.
        DemoCase{"aBRIO",
                 true,
                 {"starting|1:0:1920:1080:30000", "starting|1:0:1920:1080:30000",
                  "streaming|1:0:1920:1080:30000", "idle|1:0:1920:1080:30000"},
                 EXIT_SUCCESS,
                 58,
                 60,
                 30.0},
        DemoCase{"noBRIO",
                 false,
                 {"starting|1:0:1920:1080:30000", "starting|1:0:1920:1080:30000",
                  "disconnected|1:0:1920:1080:30000", "idle|1:0:1920:1080:30000"},
                 EXIT_FAILURE,
                 0,
                 0,
                 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace holvane
