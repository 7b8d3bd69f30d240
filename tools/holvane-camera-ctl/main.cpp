// holvane-camera-ctl: reads and steers the running camera extension over the session bus.
//
//     holvane-camera-ctl status          the current status, e.g. streaming|1:0:1920:1080:30000
//     holvane-camera-ctl mode            the requested mode, e.g. 1:0:1920:1080:30000
//     holvane-camera-ctl set-mode TEXT   requests a new mode
//     holvane-camera-ctl watch           the current status, then every status the camera
//                                        announces, one a line, until SIGINT or SIGTERM
//     holvane-camera-ctl properties      every readable property of the provider, the device
//                                        and the stream, and the stream's formats
//
// Exit status: 0 done, 1 the extension refused (its error is printed), 2 usage, 3 the extension
// is not running.

#include <signal.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "tools/holvane-camera-ctl/CameraBus.h"

namespace {

constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
constexpr int exitNotRunning = 3;

int failed(const BusFailure& failure) {
    if (failure.kind == BusFailure::Kind::notRunning) {
        std::fprintf(stderr, "holvane-camera-ctl: the extension is not running (%s)\n",
                     failure.text.c_str());
        return exitNotRunning;
    }
    std::fprintf(stderr, "holvane-camera-ctl: refused: %s\n", failure.text.c_str());
    return exitRefused;
}

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Whoever reads a watch through a pipe sees each status as it comes.
    std::fflush(stdout);
}

int printed(const std::expected<std::string, BusFailure>& result) {
    if (!result) {
        return failed(result.error());
    }
    printLine(*result);
    return exitDone;
}

// Runs until SIGINT or SIGTERM. Both are blocked before the connection's thread starts, so that
// thread inherits the mask and only this one takes them.
int watch(CameraBus& camera, const sigset_t& stopSignals) {
    if (auto started = camera.watch(printLine); !started) {
        return failed(started.error());
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return exitDone;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reads and steers the running Holvane Camera extension.", "holvane-camera-ctl"};
    app.require_subcommand(1);
    auto* status = app.add_subcommand("status", "Print the current status");
    auto* mode = app.add_subcommand("mode", "Print the requested mode");
    auto* setMode = app.add_subcommand("set-mode", "Request a new mode");
    std::string text;
    setMode->add_option("TEXT", text, "The mode, 1:<location>:<width>:<height>:<milliFPS>")
        ->required();
    auto* watching = app.add_subcommand(
        "watch", "Print the current status, then every announced status until stopped");
    auto* properties = app.add_subcommand("properties", "Print every readable property");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? exitDone : exitUsage;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (watching->parsed()) {
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    }

    auto camera = CameraBus::connect();
    if (!camera) {
        return failed(camera.error());
    }
    if (status->parsed()) {
        return printed((*camera)->status());
    }
    if (mode->parsed()) {
        return printed((*camera)->mode());
    }
    if (setMode->parsed()) {
        auto written = (*camera)->setMode(text);
        return written ? exitDone : failed(written.error());
    }
    if (properties->parsed()) {
        auto lines = (*camera)->properties();
        if (!lines) {
            return failed(lines.error());
        }
        for (const auto& line : *lines) {
            printLine(line);
        }
        return exitDone;
    }
    return watch(**camera, stopSignals);
}
