/*
 * Pins the contract between CameraError and the framework: the three cases tested share one domain
 * string, and their codes are 0, 1 and 2.
 */
#include "extension/core/CameraError.h"

#include <gtest/gtest.h>

namespace holvane {

namespace {

TEST(CameraErrorTest, ReachesTheFrameworkInItsDomainWithTheCaseNumber) {
    const std::string domain = "local_holvane_mac_camera_extension.CameraError";
    EXPECT_EQ(frameworkError(CameraError::invalidSelection), (cmio::Error{domain, 0}));
    EXPECT_EQ(frameworkError(CameraError::unsupportedFormat), (cmio::Error{domain, 1}));
    EXPECT_EQ(frameworkError(CameraError::inactiveStream), (cmio::Error{domain, 2}));
}

}  // namespace

}  // namespace holvane
