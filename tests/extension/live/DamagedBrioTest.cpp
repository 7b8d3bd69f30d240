// A BRIO on a USB 2 port that damages one frame in twenty, every way real cameras do, under the
// real extension for twenty seconds: the extension neither crashes nor stops, a PipeWire consumer
// gets its frames on the exact grid throughout, and what the extension says it dropped when the
// stream ends is what the camera damaged.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/av/fake/FrameDamage.h"
#include "tests/runtime/support/BusAnnouncements.h"
#include "tests/runtime/support/CameraBusClient.h"
#include "tests/runtime/support/ChildProcess.h"
#include "tests/runtime/support/ExtensionProcess.h"
#include "tests/runtime/support/FrameChecks.h"
#include "tests/runtime/support/FrameConsumer.h"
#include "tests/runtime/support/PipeWireNode.h"
#include "tests/runtime/support/PrivateSession.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace std::chrono_literals;

// 0x14200000: bus 20, port 2, where the preloaded BRIO sits.
const std::string mode = "1:337641472:1920:1080:30000";
constexpr std::size_t frames = 600;  // 20 s at 30 fps

std::string environmentWith(const char* name, const std::string& more) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) + ":" + more : more;
}

TEST(DamagedBrio, FiveFramesInAHundredDamagedKeepTheStreamLiveAndOnTheExactGrid) {
    auto session = PrivateSession::adopt();
    if (!session) {
        GTEST_SKIP() << "HOLVANE_SESSION_DIR names no private session; run this through ctest";
    }
    TemporaryFolder folder{"holvane-damaged"};
    const auto defaults = folder.path() / "config" / "local.holvane.mac.camera.extension";
    std::filesystem::create_directories(defaults);
    std::filesystem::create_directories(folder.path() / "sys");
    std::ofstream(defaults / "defaults.json") << R"({"camera.output.v1": ")" << mode << "\"}";
    const auto report = folder.path() / "damage.txt";

    BusAnnouncements announcements;
    ChildProcess::Options options;
    options.environment["XDG_CONFIG_HOME"] = (folder.path() / "config").string();
    options.environment["HOLVANE_FAKE_SYSFS"] = (folder.path() / "sys").string();
    options.environment["HOLVANE_SYSFS_ROOT"] = (folder.path() / "sys").string();
    options.environment["HOLVANE_FAKE_USB2"] = "1";  // no NV12: 1080p at 30 fps is MJPEG
    options.environment["HOLVANE_FAKE_DAMAGE"] = "all";
    options.environment["HOLVANE_FAKE_DAMAGE_PERCENT"] = "5";
    options.environment["HOLVANE_FAKE_REPORT"] = report.string();
    options.environment["LD_PRELOAD"] = HOLVANE_FAKE_BRIO_LIBRARY;
    // A sanitizer runtime would want to come first; the preloaded camera carries none.
    options.environment["ASAN_OPTIONS"] =
        environmentWith("ASAN_OPTIONS", "verify_asan_link_order=0");
    options.errorFile = folder.path() / "extension.log";
    auto extension = ChildProcess::start({HOLVANE_EXTENSION_PROGRAM}, options);
    ASSERT_NE(extension, nullptr);
    const auto log = [&] { return fileText(folder.path() / "extension.log"); };
    ASSERT_TRUE(CameraBusClient{}.waitForDevice(10s).has_value()) << log();
    ASSERT_TRUE(PipeWireNode::waitFor(
                    "holvane-camera", [](const auto& nodes) { return nodes.size() == 1; }, 10s)
                    .has_value())
        << log();

    auto consumer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(consumer, nullptr);
    // Up to ten times the stream's length; a camera that died is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + 200s;
    while (!consumer->waitForFrames(frames, 1s)) {
        ASSERT_TRUE(extension->running()) << "the extension ended\n" << log();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << consumer->error() << log();
    }
    auto received = consumer->frames();
    received.resize(frames);
    EXPECT_TRUE(onExactGrid(received, 30, 1));
    consumer->disconnect();
    consumer.reset();
    // Idle again once the consumer has left, after its streaming (the camera was idle before).
    const auto idleAfterStreaming = [&](const std::vector<BusAnnouncements::Announcement>& all) {
        bool streamed = false;
        for (const auto& announcement : all) {
            streamed = streamed || announcement.value == "streaming|" + mode;
            if (streamed && announcement.value == "idle|" + mode) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(announcements.waitFor(idleAfterStreaming, 10s)) << log();

    // Live from the first frame until the consumer left: never interrupted, never failed.
    const auto statuses = announcements.statuses();
    const auto streaming = std::find(statuses.begin(), statuses.end(), "streaming|" + mode);
    ASSERT_NE(streaming, statuses.end()) << log();
    const auto idle = std::find(streaming, statuses.end(), "idle|" + mode);
    for (auto status = streaming; status != idle; ++status) {
        // A camera that loses frames is reported as repeating them; it must never stall or fail.
        EXPECT_TRUE(*status == "streaming|" + mode || *status == "repeating|" + mode) << *status;
    }

    // The capture stream ends a moment after the status: the camera reports, the extension logs.
    const auto streamEnded = [&] {
        return fileText(report).find("stream end:") != std::string::npos &&
               log().find("lost by the camera") != std::string::npos;
    };
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         !streamEnded() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    extension->signal(SIGTERM);
    EXPECT_EQ(extension->wait(10s), 0) << log();
    EXPECT_EQ(log().find("Sanitizer"), std::string::npos) << log();
    EXPECT_EQ(log().find("runtime error:"), std::string::npos) << log();

    // The camera damaged what it was asked to: every kind, in one stream of 1080p MJPEG.
    const std::string text = fileText(report);
    std::smatch line;
    ASSERT_TRUE(
        std::regex_search(text, line, std::regex("stream end: 1920x1080 MJPG delivered=(\\d+) .*")))
        << text << log();
    const uint64_t delivered = std::stoull(line[1]);
    const std::string fields = line.str();
    const auto damaged = [&](av::FrameDamage kind) -> uint64_t {
        std::smatch count;
        const std::regex counted(" " + std::string(av::nameOf(kind)) + "=(\\d+)");
        return std::regex_search(fields, count, counted) ? std::stoull(count[1]) : 0;
    };
    for (const auto kind : av::allFrameDamages) {
        EXPECT_GT(damaged(kind), 0u) << av::nameOf(kind) << ": " << text;
    }
    std::smatch lost;
    ASSERT_TRUE(std::regex_search(fields, lost, std::regex(" lost=(\\d+) "))) << fields;

    // What the extension says it dropped at the stream's end is what the camera did: the buffers
    // it flagged or left empty, its lost frames, and as damaged every frame that cannot make the
    // picture (cut short, a missing table, a wrong size) and at most the frames whose bits or
    // sampling byte were changed besides. A whole JPEG of the other subsampling, a frame without
    // its standard Huffman tables and the frame before a gap convert.
    const std::string extensionLog = log();
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(
        extensionLog, summary,
        std::regex("1920x1080 MJPEG: (\\d+) damaged frames? dropped of (\\d+)(.*), (\\d+) lost by "
                   "the camera")))
        << extensionLog;
    const auto countIn = [](const std::string& text, const char* what) -> uint64_t {
        std::smatch count;
        return std::regex_search(text, count, std::regex("(\\d+) frames? " + std::string(what)))
                   ? std::stoull(count[1])
                   : 0;
    };
    using av::FrameDamage;
    const uint64_t certain = damaged(FrameDamage::truncated) + damaged(FrameDamage::tableIdByte) +
                             damaged(FrameDamage::sizeByte) +
                             damaged(FrameDamage::missingQuantisationTables) +
                             damaged(FrameDamage::otherSize);
    const uint64_t possible =
        certain + damaged(FrameDamage::bitFlips) + damaged(FrameDamage::samplingByte);
    EXPECT_EQ(std::stoull(summary[2]), delivered) << summary.str();
    EXPECT_GE(std::stoull(summary[1]), certain) << summary.str() << "\n" << text;
    EXPECT_LE(std::stoull(summary[1]), possible) << summary.str() << "\n" << text;
    RecordProperty("camera_report", line.str());
    RecordProperty("stream_end", summary.str());
    const std::string others = summary[3];
    EXPECT_EQ(countIn(others, "marked as errors"), damaged(FrameDamage::errorFlag)) << others;
    EXPECT_EQ(countIn(others, "empty"), damaged(FrameDamage::emptyPayload)) << others;
    EXPECT_EQ(std::stoull(summary[4]), std::stoull(lost[1])) << summary.str() << "\n" << text;
}

}  // namespace
