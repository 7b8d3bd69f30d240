// holvane-camera-ctl: reads and steers the running camera extension over the session bus.
//
//     holvane-camera-ctl status [--json]      the current status, e.g.
//     streaming|1:0:1920:1080:30000 holvane-camera-ctl mode [--json]        the requested mode,
//     e.g. 1:0:1920:1080:30000 holvane-camera-ctl set-mode [--no-wait] TEXT
//                                             requests a new mode and returns once it is live
//     holvane-camera-ctl watch [--count N]    the current status, then every status the camera
//                                             announces, one a line, until SIGINT or SIGTERM
//     holvane-camera-ctl properties [--json]  every readable property of the provider, the
//                                             device and the stream, and the stream's formats
//     holvane-camera-ctl help [COMMAND]       this help, or a command's
//
// Exit status: 0 done, 1 the extension refused (its error is printed), 2 usage, 3 the extension
// is not running (or another program holds its bus name).

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/holvane-camera-ctl/CameraBus.h"
#include "tools/holvane-camera-ctl/CameraNodes.h"
#include "tools/holvane-camera-ctl/ModeTable.h"
#include "tools/holvane-camera-ctl/OutputText.h"
#include "tools/holvane-camera-ctl/Utf8Text.h"
#include "tools/holvane-camera-ctl/ValueJson.h"
#include "tools/holvane-camera-ctl/ValueText.h"

namespace {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
constexpr int exitNotRunning = 3;

constexpr const char* programName = "holvane-camera-ctl";
// The extension publishes every generation of its node under this name.
constexpr const char* nodeName = "holvane-camera";
// A mode change publishes a new device within about a third of a second; this leaves room for
// the registration's retries on a busy machine.
constexpr auto liveWait = std::chrono::seconds(5);

int failed(const BusFailure& failure) {
    switch (failure.kind) {
        case BusFailure::Kind::notRunning:
            std::fprintf(stderr, "%s: the extension is not running (%s)\n", programName,
                         failure.text.c_str());
            return exitNotRunning;
        case BusFailure::Kind::notTheExtension:
            std::fprintf(stderr, "%s: %s\n", programName, failure.text.c_str());
            return exitNotRunning;
        case BusFailure::Kind::refused:
            break;
    }
    std::fprintf(stderr, "%s: refused: %s\n", programName, failure.text.c_str());
    return exitRefused;
}

int usage(const std::string& problem) {
    std::fprintf(stderr, "%s: %s (see '%s help')\n", programName, problem.c_str(), programName);
    return exitUsage;
}

// False once nobody reads the output any more.
bool printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Whoever reads a watch through a pipe sees each status as it comes.
    return std::fflush(stdout) == 0;
}

int printJson(const nlohmann::ordered_json& json) {
    printLine(json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return exitDone;
}

std::string stateOf(const std::string& status) {
    return status.substr(0, status.find('|'));
}

// Asks `device` through `ask`; when the device was replaced between finding it and asking it,
// asks its successor once, which `device` then holds.
template <typename Ask>
auto askDevice(CameraBus& camera, PublishedDevice& device, Ask ask)
    -> std::invoke_result_t<Ask&, const std::string&> {
    auto answer = ask(device.path);
    if (!answer && answer.error().name == cmio::bus::unknownObjectError) {
        auto successor = camera.device();
        if (!successor) {
            return std::unexpected(successor.error());
        }
        device = std::move(*successor);
        answer = ask(device.path);
    }
    return answer;
}

// Asks the device published now through `ask`, as above.
template <typename Ask>
auto askDevice(CameraBus& camera, Ask ask) -> std::invoke_result_t<Ask&, const std::string&> {
    auto device = camera.device();
    if (!device) {
        return std::unexpected(device.error());
    }
    return askDevice(camera, *device, ask);
}

nlohmann::ordered_json outputJson(const std::string& text) {
    nlohmann::ordered_json json = {{"mode", text}};
    if (auto output = OutputText::read(text)) {
        json["location"] = output->location;
        json["width"] = output->width;
        json["height"] = output->height;
        json["milliFPS"] = output->milliFPS;
    }
    return json;
}

int showStatus(CameraBus& camera, bool json) {
    auto device = camera.device();
    if (!device) {
        return failed(device.error());
    }
    if (!json) {
        printLine(device->status);
        return exitDone;
    }
    const auto bar = device->status.find('|');
    return printJson(
        {{"status", device->status},
         {"state", stateOf(device->status)},
         {"output",
          outputJson(bar == std::string::npos ? std::string() : device->status.substr(bar + 1))}});
}

int showMode(CameraBus& camera, bool json) {
    auto device = camera.device();
    if (!device) {
        return failed(device.error());
    }
    if (!json) {
        printLine(device->mode);
        return exitDone;
    }
    return printJson(outputJson(device->mode));
}

nlohmann::ordered_json formatJson(const cmio::bus::Format& format) {
    const auto time = [](const cmio::bus::Time& t) {
        return nlohmann::ordered_json{{"value", t.get<0>()}, {"timescale", t.get<1>()}};
    };
    return {{"pixelFormat", format.get<0>()},
            {"width", format.get<1>()},
            {"height", format.get<2>()},
            {"minFrameDuration", time(format.get<3>())},
            {"maxFrameDuration", time(format.get<4>())}};
}

std::string formatText(const cmio::bus::Format& format) {
    const auto time = [](const cmio::bus::Time& t) {
        return std::to_string(t.get<0>()) + "/" + std::to_string(t.get<1>()) + " s";
    };
    return format.get<0>() + " " + std::to_string(format.get<1>()) + "x" +
           std::to_string(format.get<2>()) + ", frame duration " + time(format.get<3>()) + " to " +
           time(format.get<4>());
}

int showProperties(CameraBus& camera, bool json) {
    auto properties =
        askDevice(camera, [&](const std::string& path) { return camera.properties(path); });
    if (!properties) {
        return failed(properties.error());
    }
    if (json) {
        nlohmann::ordered_json out = {{"provider", nlohmann::ordered_json::object()},
                                      {"device", nlohmann::ordered_json::object()},
                                      {"stream", nlohmann::ordered_json::object()},
                                      {"formats", nlohmann::ordered_json::array()}};
        for (const auto& entry : properties->entries) {
            out[entry.object][entry.name] = valueJson(entry.value);
        }
        for (const auto& format : properties->formats) {
            out["formats"].push_back(formatJson(format));
        }
        return printJson(out);
    }
    for (const auto& entry : properties->entries) {
        printLine(entry.object + " " + entry.name + " = " + valueText(entry.value));
    }
    for (size_t index = 0; index < properties->formats.size(); ++index) {
        printLine("stream format " + std::to_string(index) + " = " +
                  formatText(properties->formats[index]));
    }
    return exitDone;
}

int showModes(CameraBus& camera, bool json) {
    auto modes =
        askDevice(camera, [&](const std::string& path) { return camera.availableModes(path); });
    if (!modes) {
        return failed(modes.error());
    }
    if (json) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& mode : *modes) {
            out.push_back({{"mode", mode.get<0>()},
                           {"width", mode.get<1>()},
                           {"height", mode.get<2>()},
                           {"milliFPS", mode.get<3>()},
                           {"selected", mode.get<4>()}});
        }
        return printJson(out);
    }
    for (const auto& line : modeTable(*modes)) {
        printLine(line);
    }
    return exitDone;
}

// A mode the camera does not offer is still written, as the camera takes any mode it can read;
// its clients will find it unsupported, which the user hears of here first. An extension that
// cannot list its modes gets no warning.
void warnIfNotOffered(CameraBus& camera, const std::string& devicePath, const std::string& text) {
    const auto wanted = OutputText::read(text);
    auto modes = camera.availableModes(devicePath);
    if (!wanted || !modes) {
        return;
    }
    const bool offered = std::ranges::any_of(*modes, [&](const cmio::bus::Mode& mode) {
        return mode.get<1>() == wanted->width && mode.get<2>() == wanted->height &&
               mode.get<3>() == wanted->milliFPS;
    });
    if (!offered) {
        std::fprintf(stderr,
                     "%s: warning: the camera offers no %dx%d at %s fps (see '%s modes'); the "
                     "mode is written all the same, and its clients will find it unsupported\n",
                     programName, wanted->width, wanted->height, rateText(wanted->milliFPS).c_str(),
                     programName);
    }
}

int notLive(const PublishedDevice& current) {
    std::fprintf(stderr, "%s: the mode is stored, but not live after %lld s (status %s)\n",
                 programName, static_cast<long long>(liveWait.count()),
                 current.status.empty() ? "unknown, no device" : current.status.c_str());
    return exitRefused;
}

// Writes the mode and, unless told not to wait, returns once it is live: the status reads it
// and, when the change rebuilds the device, the new device and its node are published.
int changeMode(CameraBus& camera, const std::string& text, bool wait) {
    auto device = camera.device();
    if (!device) {
        return failed(device.error());
    }
    warnIfNotOffered(camera, device->path, text);
    // Listed before the write, so a node that appears after it is known to be new.
    auto nodes = wait ? CameraNodes::connect(nodeName) : nullptr;
    if (wait && !nodes) {
        std::fprintf(stderr, "%s: PipeWire cannot be reached; not waiting for the camera's node\n",
                     programName);
    }
    const uint64_t nodeBefore = nodes ? nodes->newestSerial() : 0;
    auto written = askDevice(camera, *device,
                             [&](const std::string& path) { return camera.writeMode(path, text); });
    if (!written) {
        return failed(written.error());
    }
    if (!wait) {
        return exitDone;
    }
    const auto state = stateOf(device->status);
    if (state != "idle" && state != "failed") {
        std::fprintf(stderr,
                     "%s: a client is streaming; the new mode applies when the last one stops\n",
                     programName);
        return exitDone;
    }
    const auto target = OutputText::read(text);
    const auto previous = OutputText::ofStatus(device->status);
    if (!target) {
        return exitDone;
    }
    const bool rebuilds = !previous || !previous->sameVideoMode(*target);
    const auto deadline = CameraBus::Clock::now() + liveWait;
    PublishedDevice current = *device;
    auto live = [&] {
        return OutputText::ofStatus(current.status) == target &&
               (!rebuilds || current.path != device->path);
    };
    while (!live()) {
        auto events = camera.wait(deadline);
        if (events.empty() && (CameraBus::Clock::now() >= deadline || camera.lost())) {
            return notLive(current);
        }
        for (const auto& event : events) {
            switch (event.kind) {
                case BusEvent::Kind::deviceAdded:
                    current = event.device;
                    break;
                case BusEvent::Kind::deviceRemoved:
                    if (event.device.path == current.path) {
                        current = {};
                    }
                    break;
                case BusEvent::Kind::statusChanged:
                    if (event.device.path == current.path) {
                        current.status = event.device.status;
                    }
                    break;
                case BusEvent::Kind::extensionLeft:
                    return failed({BusFailure::Kind::notRunning,
                                   "it left the bus before the mode was live",
                                   {}});
                case BusEvent::Kind::modeChanged:
                case BusEvent::Kind::extensionArrived:
                    break;
            }
        }
    }
    if (rebuilds && nodes && !nodes->waitForReplacement(nodeBefore, deadline)) {
        return notLive(current);
    }
    return exitDone;
}

// The camera's announcements until `deadline` (none: for ever); none at all once SIGINT or SIGTERM
// arrived on `signals` or nobody reads the output any more.
std::optional<std::vector<BusEvent>> waitUnlessStopped(
    CameraBus& camera, int signals, std::optional<CameraBus::Clock::time_point> deadline) {
    std::array<pollfd, 2> also = {pollfd{signals, POLLIN, 0}, pollfd{STDOUT_FILENO, 0, 0}};
    auto events = camera.wait(deadline, also);
    if (also[0].revents != 0 || (also[1].revents & (POLLERR | POLLHUP)) != 0) {
        return std::nullopt;
    }
    return events;
}

int busGone() {
    return failed({BusFailure::Kind::notRunning, "the session bus went away", {}});
}

// The stream's counts as one line, in the order a reader looks for them.
std::string statisticsText(const cmio::bus::Counts& counts) {
    auto count = [&](const char* name) {
        const auto found = counts.find(name);
        return found == counts.end() ? uint64_t{0} : found->second;
    };
    auto milliseconds = [&](const char* name) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%.2f ms",
                      static_cast<double>(count(name)) / 1'000'000.0);
        return std::string(text.data());
    };
    return "frames " + std::to_string(count("framesSent")) + ", repeats " +
           std::to_string(count("repeats")) + ", camera drops " +
           std::to_string(count("cameraDrops")) + ", discontinuities " +
           std::to_string(count("discontinuities")) + "; tick lateness p50 " +
           milliseconds("tickLatenessP50Ns") + ", p99 " + milliseconds("tickLatenessP99Ns") +
           ", max " + milliseconds("tickLatenessMaxNs") + " (" + std::to_string(count("ticks")) +
           " ticks in the last minute)";
}

// The stream's counts once, or with `every` once a second until SIGINT or SIGTERM or until
// nobody reads the output; a device replaced in between is followed to its successor.
int showStatistics(CameraBus& camera, bool json, bool every, int signals) {
    while (true) {
        auto counts =
            askDevice(camera, [&](const std::string& path) { return camera.statistics(path); });
        if (!counts) {
            return failed(counts.error());
        }
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [name, value] : *counts) {
            out[name] = value;
        }
        const bool read =
            json ? printLine(out.dump(every ? -1 : 2)) : printLine(statisticsText(*counts));
        if (!every || !read) {
            return exitDone;
        }
        const auto next = CameraBus::Clock::now() + std::chrono::seconds(1);
        while (CameraBus::Clock::now() < next) {
            if (!waitUnlessStopped(camera, signals, next)) {
                return exitDone;
            }
            if (camera.lost()) {
                return busGone();
            }
        }
    }
}

// Runs until SIGINT or SIGTERM, until nobody reads the output, or until `count` lines are out.
// The two signals are blocked before anything else starts and arrive through a descriptor.
int watch(CameraBus& camera, int signals, std::optional<unsigned> count) {
    unsigned printed = 0;
    auto emit = [&](const std::string& line) {
        ++printed;
        return printLine(line) && (!count || printed < *count);
    };
    auto device = camera.device();
    if (!device) {
        return failed(device.error());
    }
    if (!emit(device->status)) {
        return exitDone;
    }
    std::string current = device->path;
    while (true) {
        auto events = waitUnlessStopped(camera, signals, std::nullopt);
        if (!events) {
            return exitDone;
        }
        for (const auto& event : *events) {
            bool more = true;
            switch (event.kind) {
                case BusEvent::Kind::deviceAdded:
                    current = event.device.path;
                    if (!event.device.status.empty()) {
                        more = emit(event.device.status);
                    }
                    break;
                case BusEvent::Kind::statusChanged:
                    if (event.device.path == current) {
                        more = emit(event.device.status);
                    }
                    break;
                case BusEvent::Kind::extensionLeft:
                    current.clear();
                    more = emit("not running");
                    break;
                case BusEvent::Kind::deviceRemoved:
                case BusEvent::Kind::modeChanged:
                case BusEvent::Kind::extensionArrived:
                    break;
            }
            if (!more) {
                return exitDone;
            }
        }
        if (camera.lost()) {
            return busGone();
        }
    }
}

std::string versionText() {
    return std::string(programName) + " " + HOLVANE_VERSION + " (build " + HOLVANE_BUILD_VERSION +
           ")";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Reads and steers the running Holvane Camera extension on the session bus.\n"
        "Exit status: 0 done, 1 the extension refused, 2 usage, 3 the extension is not "
        "running.",
        programName};
    app.set_version_flag("--version", versionText(), "Print the version and exit");
    app.require_subcommand(0, 1);
    bool json = false;
    auto* status = app.add_subcommand("status", "Print the current status");
    status->add_flag("--json", json, "Print it as JSON");
    auto* mode = app.add_subcommand("mode", "Print the requested mode");
    mode->add_flag("--json", json, "Print it as JSON");
    auto* modes = app.add_subcommand("modes", "Print the modes the camera offers");
    modes->add_flag("--json", json, "Print them as JSON");
    auto* setMode = app.add_subcommand(
        "set-mode", "Request a new mode and wait until it is live (at most 5 s)");
    std::string text;
    bool noWait = false;
    setMode->add_option("TEXT", text, "The mode, 1:<location>:<width>:<height>:<milliFPS>")
        ->required();
    setMode->add_flag("--no-wait", noWait, "Return once the extension has taken the mode");
    auto* watching = app.add_subcommand(
        "watch", "Print the current status, then every announced status until stopped");
    std::optional<unsigned> count;
    watching->add_option("--count", count, "End after N lines")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    auto* properties = app.add_subcommand("properties", "Print every readable property");
    properties->add_flag("--json", json, "Print them as JSON");
    auto* stats = app.add_subcommand(
        "stats", "Print what the stream has sent: frames, repeats, drops, tick lateness");
    stats->add_flag("--json", json, "Print them as JSON");
    bool every = false;
    stats->add_flag("--watch", every, "Print them again every second until stopped");
    auto* help = app.add_subcommand("help", "Print this help, or a command's");
    std::string helpTopic;
    help->add_option("COMMAND", helpTopic, "The command to explain");

    // CLI11 would report a mistyped command as a missing one; it is named instead.
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument.starts_with("-")) {
            continue;
        }
        bool known = false;
        for (const auto* command : app.get_subcommands({})) {
            known = known || command->get_name() == argument;
        }
        if (!known) {
            return usage("unknown command \"" + std::string(argument) + "\"");
        }
        break;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return app.exit(CLI::CallForHelp());
    } catch (const CLI::CallForAllHelp&) {
        return app.exit(CLI::CallForAllHelp());
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return usage(error.what());
    }
    if (help->parsed()) {
        if (helpTopic.empty()) {
            // The app's own help() would explain the help command, the one selected.
            std::fputs(app.get_formatter()
                           ->make_help(&app, programName, CLI::AppFormatMode::Normal)
                           .c_str(),
                       stdout);
            return exitDone;
        }
        for (const auto* command : app.get_subcommands({})) {
            if (command->get_name() == helpTopic) {
                std::fputs(command->help(programName).c_str(), stdout);
                return exitDone;
            }
        }
        return usage("unknown command \"" + helpTopic + "\"");
    }
    if (app.get_subcommands().empty()) {
        return usage("a command is required");
    }
    if (setMode->parsed() && !isUtf8(text)) {
        return usage("the mode text is not UTF-8");
    }

    int signals = -1;
    if (watching->parsed() || (stats->parsed() && every)) {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
        // A reader that goes away shows as a failed write rather than ending the process unseen.
        signal(SIGPIPE, SIG_IGN);
    }

    auto camera = CameraBus::connect();
    if (!camera) {
        return failed(camera.error());
    }
    if (status->parsed()) {
        return showStatus(**camera, json);
    }
    if (mode->parsed()) {
        return showMode(**camera, json);
    }
    if (modes->parsed()) {
        return showModes(**camera, json);
    }
    if (setMode->parsed()) {
        return changeMode(**camera, text, !noWait);
    }
    if (properties->parsed()) {
        return showProperties(**camera, json);
    }
    if (stats->parsed()) {
        return showStatistics(**camera, json, every, signals);
    }
    return watch(**camera, signals, count);
}
