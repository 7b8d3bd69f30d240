/*
 * Checks that environments nest like scopes: the innermost one is current, its end brings back the
 * one outside it, and asking with none installed aborts.
 */
#include "platform/environment/Environment.h"

#include <gtest/gtest.h>

namespace {

TEST(Environment, NestedEnvironmentsRestoreTheOuterServices) {
    ASSERT_FALSE(platform::Environment::installed());
    {
        platform::Environment outer{platform::Services{}};
        const auto* outerServices = &platform::Environment::current();
        {
            platform::Environment inner{platform::Services{}};
            // Both environments hold equal, empty services, so only their addresses can tell them
            // apart.
            EXPECT_NE(&platform::Environment::current(), outerServices);
        }
        EXPECT_EQ(&platform::Environment::current(), outerServices);
    }
    EXPECT_FALSE(platform::Environment::installed());
}

TEST(EnvironmentDeathTest, AskingWithNothingInstalledAborts) {
    EXPECT_DEATH(platform::Environment::current(), "no environment installed");
}

}  // namespace
