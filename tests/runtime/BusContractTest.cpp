// The live camera's bus objects against their written contract: what Introspect answers, the
// values too large for any property, writes naming read-only properties or a key twice, the
// removal of a replaced device's objects, the mode catalogue, and a second extension.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/cmio/linux/BusContract.h"
#include "tests/runtime/LiveCameraFixture.h"

namespace {

namespace names = cmio::bus;

// The keys a raw write must carry for the properties that deviceProperty reads as "Mode" and
// "Status". Tests that build their own message need these, not the short names.
const std::string modeName = "4cc_hvmd_glob_0000";
const std::string statusName = "4cc_hvst_glob_0000";

// The contract's names arrive as string views, and a view does not convert to std::string
// implicitly, so each call that wants a string goes through here.
std::string str(std::string_view text) {
    return std::string(text);
}

// One call on a connection of its own, with sdbus-c++'s exceptions turned into answers.
template <class Call>
auto onOwnConnection(const std::string& path, Call call) {
    // Connecting happens inside the guarded call too, so a bus that cannot be reached comes back
    // as a failure like a refused call does. The call's result is returned by value, since the
    // proxy and then the connection are destroyed when the lambda ends.
    return names::guarded([&] {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, str(names::serviceName), path);
        return call(*proxy);
    });
}

std::expected<std::string, names::CallFailure> introspect(const std::string& path) {
    return onOwnConnection(path, [](sdbus::IProxy& proxy) {
        std::string xml;
        proxy.callMethod("Introspect")
            .onInterface("org.freedesktop.DBus.Introspectable")
            .storeResultsTo(xml);
        return xml;
    });
}

std::expected<std::vector<names::Mode>, names::CallFailure> availableModes(
    const std::string& path) {
    return onOwnConnection(path, [](sdbus::IProxy& proxy) {
        std::vector<names::Mode> modes;
        // The reply is unpacked into the contract's own Mode type, so a reply of another signature
        // becomes a failure here rather than a half-filled list.
        proxy.callMethod(str(names::availableModesMethod))
            .onInterface(str(names::deviceInterface))
            .storeResultsTo(modes);
        return modes;
    });
}

// An interface as introspection data describes it, one line per member in a fixed order, so two
// descriptions compare whatever their layout, attribute order, comments and annotations.
using Interfaces = std::map<std::string, std::set<std::string>>;

// Walks the tags in document order and keeps the current interface and member as state. A method
// Get with one argument becomes "method Get(in s key,)", a property "property Name s readwrite".
// Node tags are ignored, so the interfaces of all nodes in the text land in one map; that is how
// one written file can describe several objects.
Interfaces interfacesOf(std::string xml) {
    // Comments go first because the tag pattern would otherwise find tags inside them. The class
    // [\s\S] is used because a dot does not match a line break in this regex dialect, and the lazy
    // repeat stops at the first end of a comment.
    xml = std::regex_replace(xml, std::regex("<!--[\\s\\S]*?-->"), "");
    xml = std::regex_replace(xml, std::regex("<!DOCTYPE[^>]*>"), "");
    // The groups are the closing slash, the tag name, the attributes and the slash of an empty
    // tag. The third group is lazy so that a final slash falls to the fourth. An attribute value
    // must not contain a closing angle bracket, which would end the tag early.
    const std::regex tag("<(/?)([A-Za-z]+)([^>]*?)(/?)>");
    const std::regex attribute("([A-Za-z_]+)=\"([^\"]*)\"");
    Interfaces interfaces;
    std::string interface;
    std::string member;
    std::string memberKind;
    std::vector<std::string> arguments;
    auto attributes = [&](const std::string& text) {
        std::map<std::string, std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
            found[(*it)[1]] = (*it)[2];
        }
        return found;
    };
    // Does nothing when no member is open, so it can be called at every point where one might end.
    // Arguments keep their order in the line, since that order is part of a signature, while
    // members go into a set, where order does not count.
    auto finishMember = [&] {
        if (!member.empty()) {
            std::string line = memberKind + " " + member + "(";
            for (const auto& argument : arguments) {
                line += argument + ",";
            }
            interfaces[interface].insert(line + ")");
        }
        member.clear();
        arguments.clear();
    };
    for (std::sregex_iterator it(xml.begin(), xml.end(), tag), end; it != end; ++it) {
        const bool closing = (*it)[1] == "/";
        const bool empty = (*it)[4] == "/";
        const std::string name = (*it)[2];
        auto values = attributes((*it)[3]);
        if (name == "interface") {
            if (closing) {
                interface.clear();
            } else {
                interface = values["name"];
                // The lookup is made for its side effect: it creates the entry, so an interface
                // without members still appears in the result.
                interfaces[interface];
            }
        } else if ((name == "method" || name == "signal") && !closing) {
            finishMember();
            memberKind = name;
            member = values["name"];
            if (empty) {
                // An empty tag such as a method without arguments has no closing tag to finish it,
                // so it is finished at once; otherwise it would wait for the next member.
                finishMember();
            }
        } else if ((name == "method" || name == "signal") && closing) {
            finishMember();
        } else if (name == "arg" && !closing) {
            // Introspection data may leave the direction out, meaning "in" for a method's argument
            // and "out" for a signal's. Filling it in makes a description that omits it equal to
            // one that spells it out.
            const auto direction = values.contains("direction") ? values["direction"]
                                   : memberKind == "signal"     ? "out"
                                                                : "in";
            arguments.push_back(direction + " " + values["type"] + " " + values["name"]);
        } else if (name == "property" && !closing) {
            // A property takes no arguments, so it is recorded straight away. Its closing tag and
            // any annotations inside it match no branch and change nothing.
            interfaces[interface].insert("property " + values["name"] + " " + values["type"] + " " +
                                         values["access"]);
        }
    }
    return interfaces;
}

TEST_F(LiveCamera, EveryObjectAnswersIntrospectAsTheCheckedInContractDescribesIt) {
    std::ifstream file(HOLVANE_BUS_CONTRACT_XML);
    ASSERT_TRUE(file) << HOLVANE_BUS_CONTRACT_XML;
    std::stringstream text;
    text << file.rdbuf();
    const auto written = interfacesOf(text.str());
    // Guards the comparison below against a file that parsed to nothing, and fails when an
    // interface is added to the contract without an object in the list here.
    ASSERT_EQ(written.size(), 3u);

    const auto device = bus->devicePath();
    ASSERT_TRUE(device);
    // The device's path is asked for rather than fixed, because a device that is replaced gets a
    // new one. The stream's path is built from it.
    const std::vector<std::pair<std::string, std::string>> objects{
        {str(names::providerPath), str(names::providerInterface)},
        {*device, str(names::deviceInterface)},
        {*device + str(names::streamPathSuffix), str(names::streamInterface)},
    };
    for (const auto& [path, interface] : objects) {
        SCOPED_TRACE(path);
        auto introspected = introspect(path);
        ASSERT_TRUE(introspected) << introspected.error().name;
        const auto live = interfacesOf(*introspected);
        ASSERT_TRUE(live.contains(interface));
        ASSERT_TRUE(written.contains(interface));
        // Sets of whole lines are compared, so a changed type, access, argument name or argument
        // order fails just as a missing or an extra member does.
        EXPECT_EQ(live.at(interface), written.at(interface));
        // Nothing of the camera's own beyond its one interface, and only standard ones beside.
        for (const auto& [name, members] : live) {
            if (name != interface) {
                EXPECT_THAT(name, testing::StartsWith("org.freedesktop.DBus.")) << name;
            }
        }
    }
}

// Reads the resident size from the process's status in /proc. Returns -1 when the process is gone
// or the line is missing. That is below any limit, so a caller must check the baseline is positive
// and, at the end, that the process still runs.
long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // Skips the six characters of the label. The conversion then passes over the blanks
            // and stops before the unit, so "VmRSS:   20480 kB" gives 20480.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Holds a recipe instead of the value, so that the large values are built one at a time and not
// all kept in memory together.
struct BigValue {
    const char* what;
    std::function<sdbus::Variant()> make;
};

TEST_F(LiveCamera, AValueTooLargeForAnyPropertyIsRefusedWhileOtherCallersAreAnswered) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitized extension takes 10-14 s to receive one 63 MB message (0.35 s otherwise), and
    // the sanitizer's quarantine keeps what was freed: neither figure says anything of the
    // camera's own code. The other builds check it.
    GTEST_SKIP() << "a sanitized extension is too slow to receive 63 MB and keeps freed memory";
#endif
    const auto device = bus->devicePath();
    ASSERT_TRUE(device);
    const auto stored = fileText(camera->defaultsFile());
    const size_t before = announcements->all().size();
    // 63 << 20 is 66,060,288 bytes, one MiB short of the 64 MiB that D-Bus allows an array, so the
    // message can still be sent and it is the receiver that has to refuse it.
    constexpr size_t bigBytes = 63u << 20;
    // The first two are large in bytes. The third is large in count: 100,000 texts of 18
    // characters are only about 1.8 MB of text.
    const std::vector<BigValue> values{
        {"63 MB of bytes", [] { return sdbus::Variant(std::vector<uint8_t>(bigBytes, '1')); }},
        {"a 63 MB text", [] { return sdbus::Variant(std::string(bigBytes, '1')); }},
        {"an array of 100000 texts",
         [] { return sdbus::Variant(std::vector<std::string>(100'000, "1:0:1280:720:60000")); }},
    };
    // Taken once, before the first value, so what an earlier value left behind counts against the
    // later ones as well.
    const long baseline = residentKilobytes(camera->pid());
    ASSERT_GT(baseline, 0);

    for (const auto& value : values) {
        SCOPED_TRACE(value.what);
        // Made before the clock starts: building the value is the sender's cost.
        auto variant = value.make();
        // The result is a plain object written by the sender thread. The loop below looks only at
        // this flag, and the result is read after the join.
        std::atomic<bool> done{false};
        std::expected<void, BusError> result;
        std::thread sender([&] {
            result = bus->setProperties(*device, str(names::deviceInterface),
                                        {{modeName, std::move(variant)}});
            done = true;
        });
        // Another client reads the status all along; its slowest answer shows whether the
        // camera stopped answering while it dealt with the value.
        CameraBusClient reader;
        int64_t slowestNs = 0;
        int reads = 0;
        // At least one read is made even if the refusal arrives before the loop starts, so the
        // slowest time is never a zero that measured nothing.
        while (!done || reads == 0) {
            const auto start = monotonicNs();
            const auto status = reader.deviceProperty("Status");
            if (status != standardStatus) {
                ADD_FAILURE() << "the status read answered "
                              << (status ? *status : status.error().name);
                // Leaves the loop without leaving the test. An assertion that returned here would
                // destroy a thread that is still joinable, which ends the whole program.
                break;
            }
            slowestNs = std::max(slowestNs, monotonicNs() - start);
            ++reads;
        }
        sender.join();
        RecordProperty(std::string(value.what) + ": slowest status read, us",
                       std::to_string(slowestNs / 1000));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, str(names::invalidArgsError)) << result.error().message;
        EXPECT_LT(std::chrono::nanoseconds(slowestNs), functionalBound(2000ms))
            << reads << " reads";

        // The memory the value took is given back once it is refused.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        long resident = residentKilobytes(camera->pid());
        // The limit is 10 * 1024 kB, or 10 MiB, over the baseline: room for ordinary growth, but
        // far less than one kept copy of a 63 MB value. The size is polled because memory may be
        // released some time after the refusal is sent.
        while (resident > baseline + 10 * 1024 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            resident = residentKilobytes(camera->pid());
        }
        EXPECT_LE(resident, baseline + 10 * 1024) << "kB resident, from " << baseline;
    }
    // A refusal must leave no trace: the stored defaults, the mode and the number of announcements
    // are as they were before the first value.
    EXPECT_EQ(fileText(camera->defaultsFile()), stored);
    EXPECT_EQ(bus->deviceProperty("Mode"), "1:0:1920:1080:30000");
    EXPECT_EQ(announcements->all().size(), before);
    EXPECT_TRUE(camera->running());
}

// A SetProperties carrying the entries in the order given, duplicates included, which a map
// cannot hold.
std::function<void(sdbus::MethodCall&)> entries(
    const std::vector<std::pair<std::string, sdbus::Variant>>& values) {
    // The values are captured by copy, because the returned function runs after the caller's list
    // may be gone. Each container opened must be closed in reverse order, or the message is
    // malformed.
    return [values](sdbus::MethodCall& call) {
        call.openContainer("{sv}");
        for (const auto& [name, value] : values) {
            call.openDictEntry("sv");
            call << name << value;
            call.closeDictEntry();
        }
        call.closeContainer();
    };
}

// A SetProperties of the mode as a text wrapped in variants, depth of them in all.
std::function<void(sdbus::MethodCall&)> nestedMode(int depth) {
    // Each variant is opened with the signature of what it holds, so the outer ones declare
    // another variant and the innermost a text. For a depth of 8 the first loop opens seven, the
    // line after it the eighth, and the last loop closes all eight. For a depth of 1 the first
    // loop does not run.
    return [depth](sdbus::MethodCall& call) {
        call.openContainer("{sv}");
        call.openDictEntry("sv");
        call << modeName;
        for (int level = 1; level < depth; ++level) {
            call.openVariant("v");
        }
        call.openVariant("s");
        call << std::string("1:0:1280:720:60000");
        for (int level = 0; level < depth; ++level) {
            call.closeVariant();
        }
        call.closeDictEntry();
        call.closeContainer();
    };
}

TEST_F(LiveCamera, AValueAtItsBoundReachesTheCameraAndOneBeyondItIsRefusedUnread) {
    const auto device = bus->devicePath();
    ASSERT_TRUE(device);
    const auto interface = str(names::deviceInterface);
    const auto set = str(names::setPropertiesMethod);
    const auto mode = [](sdbus::Variant value) {
        return [value](sdbus::MethodCall& call) { call << BusValues{{modeName, value}}; };
    };
    // The error name tells how far a call got. Beyond a bound the answer is invalidArgs; at the
    // bound it is one of the other two, which shows that the value passed the size check and was
    // refused for what it is.
    const std::string cameraError = "local_holvane_mac_camera_extension.CameraError";
    const std::string frameworkError = str(names::frameworkErrorName);
    const std::string invalidArgs = str(names::invalidArgsError);
    struct Call {
        const char* what;
        std::string method;
        std::function<void(sdbus::MethodCall&)> arguments;
        std::string errorName;
    };
    // The calls come in pairs that differ by one unit, so a bound moved by one in either direction
    // fails one half of its pair.
    const std::vector<Call> calls{
        // At the bound the camera itself refuses what no mode is; one beyond, the bus does.
        {"a 256-byte text", set, mode(sdbus::Variant(std::string(256, '1'))), cameraError},
        {"a 257-byte text", set, mode(sdbus::Variant(std::string(257, '1'))), invalidArgs},
        {"4096 bytes", set, mode(sdbus::Variant(std::vector<uint8_t>(4096, '1'))), cameraError},
        {"4097 bytes", set, mode(sdbus::Variant(std::vector<uint8_t>(4097, '1'))), invalidArgs},
        {"4096 texts", set, mode(sdbus::Variant(std::vector<std::string>(4096, "1"))),
         frameworkError},
        {"4097 texts", set, mode(sdbus::Variant(std::vector<std::string>(4097, "1"))), invalidArgs},
        {"the mode in 8 variants", set, nestedMode(8), frameworkError},
        {"the mode in 9 variants", set, nestedMode(9), invalidArgs},
        {"4096 names read", str(names::getPropertiesMethod),
         [](sdbus::MethodCall& call) { call << std::vector<std::string>(4096, "unknown"); },
         frameworkError},
        {"4097 names read", str(names::getPropertiesMethod),
         [](sdbus::MethodCall& call) { call << std::vector<std::string>(4097, "unknown"); },
         invalidArgs},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        const auto result = bus->call(*device, interface, call.method, call.arguments);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, call.errorName) << result.error().message;
    }
    EXPECT_EQ(bus->deviceProperty("Mode"), "1:0:1920:1080:30000");

    // One variant is how a value travels: that write is taken.
    ASSERT_TRUE(bus->call(*device, interface, set, nestedMode(1)));
    // The same builder that was refused at depths 8 and 9 succeeds at depth 1, so those refusals
    // came from the nesting and not from how the message is put together.
    EXPECT_TRUE(announcements->waitForStatus("idle|1:0:1280:720:60000", 10s));
}

TEST_F(LiveCamera, AWriteNamingAReadOnlyPropertyOrAKeyTwiceIsRefusedWhole) {
    const auto device = bus->devicePath();
    ASSERT_TRUE(device);
    const auto stored = fileText(camera->defaultsFile());
    const size_t before = announcements->all().size();
    const sdbus::Variant newMode(std::string("1:0:1280:720:60000"));
    struct Write {
        const char* what;
        std::string path;
        std::string interface;
        std::vector<std::pair<std::string, sdbus::Variant>> values;
        std::string errorName;
        std::string named;  // the property the message names, when it must
    };
    const auto deviceInterface = str(names::deviceInterface);
    // Where a good mode shares a write with a forbidden entry, it comes first: a camera that
    // applied entries as it read them would already have switched to 1280x720. The repeated key is
    // tried with a good and with a bad second value, and both must be refused for the repetition.
    const std::vector<Write> writes{
        {"the status beside a new mode",
         *device,
         deviceInterface,
         {{modeName, newMode}, {statusName, sdbus::Variant(std::string("streaming"))}},
         str(names::propertyReadOnlyError),
         statusName},
        {"the model",
         *device,
         deviceInterface,
         {{"CMIOExtensionPropertyDeviceModel", sdbus::Variant(std::string("x"))}},
         str(names::propertyReadOnlyError),
         "CMIOExtensionPropertyDeviceModel"},
        {"the transport type beside a new mode",
         *device,
         deviceInterface,
         {{modeName, newMode},
          {"CMIOExtensionPropertyDeviceTransportType", sdbus::Variant(int64_t{1})}},
         str(names::propertyReadOnlyError),
         "CMIOExtensionPropertyDeviceTransportType"},
        {"the manufacturer",
         str(names::providerPath),
         str(names::providerInterface),
         {{"CMIOExtensionPropertyProviderManufacturer", sdbus::Variant(std::string("x"))}},
         str(names::propertyReadOnlyError),
         "CMIOExtensionPropertyProviderManufacturer"},
        {"the mode twice",
         *device,
         deviceInterface,
         {{modeName, newMode}, {modeName, sdbus::Variant(std::string("1:0:640:480:30000"))}},
         str(names::invalidArgsError),
         modeName},
        {"a new mode, then the same key again with a bad value",
         *device,
         deviceInterface,
         {{modeName, newMode}, {modeName, sdbus::Variant(std::string("nonsense"))}},
         str(names::invalidArgsError),
         modeName},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.what);
        const auto result = bus->call(write.path, write.interface, str(names::setPropertiesMethod),
                                      entries(write.values));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, write.errorName) << result.error().message;
        EXPECT_THAT(result.error().message, testing::HasSubstr(write.named));
    }
    EXPECT_EQ(fileText(camera->defaultsFile()), stored);
    EXPECT_EQ(bus->deviceProperty("Mode"), "1:0:1920:1080:30000");
    EXPECT_EQ(bus->deviceProperty("Status"), standardStatus);

    // The bus keeps a sender's signals in order: had a refused write announced anything, it
    // would arrive before this accepted one's announcement.
    ASSERT_TRUE(bus->call(*device, deviceInterface, str(names::setPropertiesMethod),
                          entries({{modeName, newMode}})));
    ASSERT_TRUE(announcements->waitFor([&](const auto& all) { return all.size() > before; }, 10s));
    // The count taken before the writes is also the index of the first announcement after them:
    // with 3 before, index 3 is the fourth. The wait above guarantees that it exists.
    const auto first = announcements->all()[before];
    EXPECT_EQ(first.property, "Mode");
    EXPECT_EQ(first.value, "1:0:1280:720:60000");
}

TEST_F(LiveCamera, AReplacedDeviceIsAnnouncedRemovedWithItsStream) {
    const auto old = bus->devicePath();
    ASSERT_TRUE(old);
    ASSERT_TRUE(bus->writeMode(sdbus::Variant(std::string("1:0:1280:720:60000"))));
    // The list of announcements is read right after this wait, so the removals have to be
    // announced no later than the new device's status.
    ASSERT_TRUE(announcements->waitForStatus("idle|1:0:1280:720:60000", 10s));

    std::set<std::string> removed;
    for (const auto& announcement : announcements->all()) {
        if (announcement.kind == BusAnnouncements::Announcement::Kind::removed) {
            removed.insert(announcement.path);
        }
    }
    // Equality asks for both paths and rules out any other removal, such as one of the
    // replacement. Being a set, it says nothing of order or repeats.
    EXPECT_EQ(removed, (std::set<std::string>{*old, *old + str(names::streamPathSuffix)}));
    const auto replacement = bus->devicePath();
    ASSERT_TRUE(replacement);
    EXPECT_NE(*replacement, *old);
}

TEST_F(LiveCamera, TheDeviceListsItsModesWithTheSelectedOneMarked) {
    const auto device = bus->devicePath();
    ASSERT_TRUE(device);
    auto modes = availableModes(*device);
    ASSERT_TRUE(modes) << modes.error().name << ": " << modes.error().message;
    ASSERT_FALSE(modes->empty());
    // Collected as a list and compared whole, so no marked mode, or two of them, fails as surely
    // as the wrong one.
    std::vector<std::string> selected;
    for (const auto& mode : *modes) {
        // The text is what the Mode property takes for that size and rate.
        EXPECT_EQ(mode.get<0>(), "1:0:" + std::to_string(mode.get<1>()) + ":" +
                                     std::to_string(mode.get<2>()) + ":" +
                                     std::to_string(mode.get<3>()));
        if (mode.get<4>()) {
            selected.push_back(mode.get<0>());
        }
    }
    EXPECT_EQ(selected, std::vector<std::string>{"1:0:1920:1080:30000"});
    // Shows that the mode written next is one the catalogue offers. The lambda's parameter is
    // generic, so its member template needs the keyword "template" to be parsed as one.
    EXPECT_TRUE(std::any_of(modes->begin(), modes->end(), [](const auto& mode) {
        return mode.template get<0>() == "1:0:1280:720:60000";
    }));

    // After a new mode is taken, the catalogue marks it instead.
    ASSERT_TRUE(bus->writeMode(sdbus::Variant(std::string("1:0:1280:720:60000"))));
    ASSERT_TRUE(announcements->waitForStatus("idle|1:0:1280:720:60000", 10s));
    // The mode change replaced the device, so the catalogue has to be asked of the new path.
    const auto replacement = bus->devicePath();
    ASSERT_TRUE(replacement);
    modes = availableModes(*replacement);
    ASSERT_TRUE(modes);
    selected.clear();
    for (const auto& mode : *modes) {
        if (mode.get<4>()) {
            selected.push_back(mode.get<0>());
        }
    }
    EXPECT_EQ(selected, std::vector<std::string>{"1:0:1280:720:60000"});
}

TEST_F(LiveCamera, ASecondExtensionFindsTheCameraRunningAndPublishesNothing) {
    TemporaryFolder second{"holvane-second"};
    std::filesystem::create_directories(second.path() / "config");
    ChildProcess::Options options;
    // A fresh configuration folder holds nothing of the first camera, so the second extension must
    // learn of it by some other way than its settings.
    options.environment["XDG_CONFIG_HOME"] = (second.path() / "config").string();
    options.errorFile = second.path() / "extension.log";
    auto process = ChildProcess::start({HOLVANE_EXTENSION_PROGRAM, "--simulate"}, options);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->wait(functionalBound(10s)), 1);
    // Read only after the process has ended, so the log is complete. The pid in it must be that of
    // this fixture's camera, not merely of some process.
    const auto log = fileText(second.path() / "extension.log");
    EXPECT_THAT(log,
                testing::HasSubstr("already running (pid " + std::to_string(camera->pid()) + ")"));
    // It said nothing of PipeWire or the bus: it had reached for neither.
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("PipeWire")));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("node")));

    const auto nodes = PipeWireNode::named("holvane-camera");
    ASSERT_TRUE(nodes);
    // Exactly one node shows both that the second extension added none and that the first camera's
    // is still there; the status read after it shows that the first still answers.
    EXPECT_EQ(nodes->size(), 1u);
    EXPECT_EQ(bus->deviceProperty("Status"), standardStatus);
}

}  // namespace
