/*
 * Checks that mode comes before status in the list of both properties, and that each one yields
 * its exact name string, selector included.
 */
#include "extension/core/CameraProperty.h"

#include <gtest/gtest.h>

namespace holvane {

namespace {

TEST(CameraPropertyTest, NamesAreBuiltFromTheSelectorsInAnswerOrder) {
    ASSERT_EQ(allCameraProperties.size(), 2u);
    EXPECT_EQ(allCameraProperties[0], CameraProperty::mode);
    EXPECT_EQ(allCameraProperties[1], CameraProperty::status);
    EXPECT_EQ(propertyName(CameraProperty::mode), "4cc_hvmd_glob_0000");
    EXPECT_EQ(propertyName(CameraProperty::status), "4cc_hvst_glob_0000");
}

}  // namespace

}  // namespace holvane
