/*
 * Checks how a cmio::Error, which is a domain and a number, becomes the name and message of a
 * D-Bus error. Each ErrorCase pairs one error with the BusError expected for it, and the one
 * parameterised test converts it with BusError::of against a shared table of case names.
 */
#include "platform/cmio/linux/BusError.h"

#include <gtest/gtest.h>

namespace {

// A case's number is its position in its domain's list, counted from 0, so 2 in the first domain
// is inactiveStream.
const cmio::ErrorCases cases{
    {"local_holvane_mac_camera_extension.CameraError",
     {"invalidSelection", "unsupportedFormat", "inactiveStream"}},
    {"cmio.FrameworkError", {"serviceNotStarted", "notConnected"}},
    {"not a name", {"first"}},
};

struct ErrorCase {
    cmio::Error error;
    cmio::BusError expected;
};

class BusErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BusErrorTest, IsNamedAfterTheDomainWithTheCaseAndItsNumber) {
    EXPECT_EQ(cmio::BusError::of(GetParam().error, cases), GetParam().expected);
}

// A D-Bus error name needs at least two elements joined by dots, none empty and none starting with
// a digit. Single, a..b and a.1b each break one of these rules, so they move into the message
// under the fallback name.
INSTANTIATE_TEST_SUITE_P(
    Errors, BusErrorTest,
    ::testing::Values(
        ErrorCase{{"local_holvane_mac_camera_extension.CameraError", 0},
                  {"local_holvane_mac_camera_extension.CameraError", "invalidSelection (0)"}},
        ErrorCase{{"local_holvane_mac_camera_extension.CameraError", 2},
                  {"local_holvane_mac_camera_extension.CameraError", "inactiveStream (2)"}},
        ErrorCase{{"cmio.FrameworkError", 1}, {"cmio.FrameworkError", "notConnected (1)"}},
        // A code past the known cases, or below them, travels as its number.
        ErrorCase{{"cmio.FrameworkError", 2}, {"cmio.FrameworkError", "(2)"}},
        ErrorCase{{"cmio.FrameworkError", -1}, {"cmio.FrameworkError", "(-1)"}},
        ErrorCase{{"some.Other", 7}, {"some.Other", "(7)"}},
        // A domain that is no D-Bus error name still reaches the caller, in the message.
        ErrorCase{{"not a name", 0},
                  {"local.holvane.mac.camera.extension.UnnamedError", "not a name first (0)"}},
        ErrorCase{{"Single", 0}, {"local.holvane.mac.camera.extension.UnnamedError", "Single (0)"}},
        ErrorCase{{"a..b", 0}, {"local.holvane.mac.camera.extension.UnnamedError", "a..b (0)"}},
        ErrorCase{{"a.1b", 0}, {"local.holvane.mac.camera.extension.UnnamedError", "a.1b (0)"}},
        ErrorCase{{"", 0}, {"local.holvane.mac.camera.extension.UnnamedError", " (0)"}}));

}  // namespace
