// The three programs' command lines as a user meets them: help and version that print and open
// nothing, and every usage mistake answered with status 2 and one line that says what was wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/runtime/support/ChildProcess.h"
#include "tests/runtime/support/ExtensionProcess.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::MatchesRegex;

// Starts each built program as a child process with chosen arguments and judges it by exit status,
// standard output and standard error. The fixture's run does the work for the tests here: it gives
// the child an environment, drains its output, waits for its end and then reads the file its
// errors went to. The setup application takes part only where HOLVANE_SETUP_PROGRAM is defined.
// The status is optional, so a child that could not be started equals no expected number and fails
// the check.
struct ProgramRun {
    std::optional<int> status;
    std::string output;
    std::string errors;
};

// Nothing a program started here may reach: no display and no session bus, so a program that
// opened a window or a connection where it should not would fail or hang visibly.
const std::map<std::string, std::string> nowhere = {
    {"DISPLAY", ""},
    {"WAYLAND_DISPLAY", ""},
    {"QT_QPA_PLATFORM", ""},
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/holvane-bus"},
};

struct Program {
    const char* name;
    const char* path;
};

// The name is compared with the usage and version text, so it must be what the program calls
// itself, whatever file the path leads to.
std::vector<Program> programs() {
    std::vector<Program> all = {{"holvane-camera-ctl", HOLVANE_CTL_PROGRAM},
                                {"holvane-camera-extension", HOLVANE_EXTENSION_PROGRAM}};
#ifdef HOLVANE_SETUP_PROGRAM
    all.push_back({"holvane-camera", HOLVANE_SETUP_PROGRAM});
#endif
    return all;
}

class CommandLine : public testing::Test {
  protected:
    // A child that cannot be started gives an empty ProgramRun: no status and two empty strings.
    // Tests that need one variable changed pass a full environment of their own, as the argument
    // replaces nowhere rather than adding to it.
    ProgramRun run(const char* path, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment = nowhere) {
        std::vector<std::string> command{path};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildProcess::Options options;
        options.captureOutput = true;
        options.environment = environment;
        // The counter gives each run of a test a file of its own, errors-1, then errors-2, so a
        // check that errors are empty cannot trip over an earlier run's text.
        const auto errorFile = folder.path() / ("errors-" + std::to_string(++runs));
        options.errorFile = errorFile;
        auto program = ChildProcess::start(command, options);
        if (!program) {
            return {};
        }
        // Output is drained before the wait, since a child blocked on a full pipe would not reach
        // its exit. The error file is read last, once the child has had its time to finish
        // writing.
        auto output = program->readAll(20s);
        auto status = program->wait(10s);
        return {status, std::move(output), fileText(errorFile)};
    }

    TemporaryFolder folder{"holvane-command-line"};
    int runs = 0;
};

TEST_F(CommandLine, HelpAndVersionPrintAndOpenNothing) {
    for (const auto& program : programs()) {
        SCOPED_TRACE(program.name);
        const auto help = run(program.path, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.output, HasSubstr("Usage: " + std::string(program.name)));
        EXPECT_EQ(help.errors, "");

        const auto version = run(program.path, {"--version"});
        EXPECT_EQ(version.status, 0);
        // MatchesRegex must match the whole output, so this allows one line such as
        // "holvane-camera 1.2.3 (build abc)" with its newline and nothing before or after it.
        EXPECT_THAT(version.output, MatchesRegex(std::string(program.name) +
                                                 " [0-9]+\\.[0-9]+\\.[0-9]+ \\(build [^)]+\\)\n"));
        EXPECT_EQ(version.errors, "");
    }
}

TEST_F(CommandLine, TheCtlExplainsItselfAndEachCommand) {
    const auto all = run(HOLVANE_CTL_PROGRAM, {"help"});
    EXPECT_EQ(all.status, 0);
    for (const auto* command : {"status", "mode", "set-mode", "watch", "properties", "help"}) {
        EXPECT_THAT(all.output, HasSubstr(command));
    }
    // With a command's name after it, help must go into that command's own options, and --no-wait
    // belongs to set-mode.
    const auto one = run(HOLVANE_CTL_PROGRAM, {"help", "set-mode"});
    EXPECT_EQ(one.status, 0);
    EXPECT_THAT(one.output, HasSubstr("--no-wait"));
}

TEST_F(CommandLine, AUsageMistakeIsOneLineAndStatusTwo) {
    struct Mistake {
        const char* program;
        std::vector<std::string> arguments;
        // What the line must name, so the user knows which part was wrong.
        const char* says;
    };
    // The table goes from missing and unknown words to surplus arguments and bad values. Two
    // entries are not valid UTF-8: the byte ff occurs in no UTF-8 text, and c0 af is an overlong
    // form, which a decoder must refuse although it looks like a two-byte sequence.
    std::vector<Mistake> mistakes = {
        {HOLVANE_CTL_PROGRAM, {}, "a command is required"},
        {HOLVANE_CTL_PROGRAM, {"bogus"}, "unknown command \"bogus\""},
        {HOLVANE_CTL_PROGRAM, {"--bogus"}, "--bogus"},
        {HOLVANE_CTL_PROGRAM, {"set-mode"}, "TEXT"},
        {HOLVANE_CTL_PROGRAM, {"status", "extra"}, "extra"},
        {HOLVANE_CTL_PROGRAM, {"set-mode", "1:0:1280:720:60000", "again"}, "again"},
        {HOLVANE_CTL_PROGRAM, {"set-mode", "1:0:\xff:720:60000"}, "not UTF-8"},
        {HOLVANE_CTL_PROGRAM, {"set-mode", "\xc0\xaf"}, "not UTF-8"},
        {HOLVANE_CTL_PROGRAM, {"watch", "--count", "0"}, "--count"},
        {HOLVANE_CTL_PROGRAM, {"help", "bogus"}, "unknown command \"bogus\""},
        {HOLVANE_EXTENSION_PROGRAM, {"--bogus"}, "--bogus"},
        {HOLVANE_EXTENSION_PROGRAM, {"stray"}, "stray"},
        {HOLVANE_EXTENSION_PROGRAM, {"--demo"}, "--demo"},
        {HOLVANE_EXTENSION_PROGRAM, {"--demo", "0"}, "SECONDS"},
#ifdef HOLVANE_SETUP_PROGRAM
        {HOLVANE_SETUP_PROGRAM, {"--bogus"}, "unknown option --bogus"},
        {HOLVANE_SETUP_PROGRAM, {"stray"}, "unexpected argument stray"},
        {HOLVANE_SETUP_PROGRAM, {"-style"}, "-style needs a value"},
#endif
    };
    for (const auto& mistake : mistakes) {
        SCOPED_TRACE(std::string(mistake.program) + " " +
                     testing::PrintToString(mistake.arguments));
        const auto result = run(mistake.program, mistake.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.errors, HasSubstr(mistake.says));
        // The match covers all of the error text: an empty message, a second line or a missing
        // final newline each fails.
        EXPECT_THAT(result.errors, MatchesRegex("[^\n]+\n")) << "not exactly one line";
        // Nothing may reach standard output, where a script would take it for the command's
        // answer.
        EXPECT_EQ(result.output, "");
    }
}

#ifdef HOLVANE_SETUP_PROGRAM
TEST_F(CommandLine, TheSetupApplicationWithoutADisplaySaysWhyAndExitsOne) {
    struct Case {
        const char* display;
        const char* says;
    };
    // The two cases fail at different points: an empty DISPLAY names nothing to try, while :4242
    // looks usable until a connection is attempted.
    for (const auto& [display, says] : {Case{"", "no display to open the window on"},
                                        Case{":4242", "the window cannot be opened"}}) {
        SCOPED_TRACE(display);
        // A copy of nowhere keeps Wayland and the session bus out of reach, so DISPLAY alone
        // decides the outcome.
        auto environment = nowhere;
        environment["DISPLAY"] = display;
        const auto result = run(HOLVANE_SETUP_PROGRAM, {"--simulate"}, environment);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.errors, HasSubstr(says));
        // Qt by itself aborts the process when it cannot open its display; the program has to come
        // out with its own message and status instead.
        EXPECT_THAT(result.errors, testing::Not(HasSubstr("Aborted")));
    }
}

// Its own options and Qt's pass the command line, and so reach the display check that comes next.
TEST_F(CommandLine, TheSetupApplicationTakesItsOwnOptionsAndQtsAsNoMistake) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--activate"}, {"--simulate", "--activate"}, {"-reverse"}, {"--style", "Fusion"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = run(HOLVANE_SETUP_PROGRAM, arguments);
        // Status 1 is what tells the stages apart: a rejected option would have ended the run with
        // 2 before the display was looked at.
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.errors, HasSubstr("no display to open the window on"));
    }
}
#endif

}  // namespace
