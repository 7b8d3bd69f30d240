/*
 * Checks that a video format description keeps the subtype and size it was created from, and that
 * a zero or negative width or height gives an error instead of a description.
 */
#include "platform/cm/VideoFormatDescription.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace cm {
namespace {

TEST(VideoFormatDescriptionTest, KeepsSubtypeAndDimensions) {
    const auto description = VideoFormatDescription::create(pixelFormat420v, 1920, 1080);
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->mediaSubType(), pixelFormat420v);
    EXPECT_EQ(description->dimensions(), (VideoFormatDescription::Dimensions{1920, 1080}));
    EXPECT_EQ(*description, *VideoFormatDescription::create(pixelFormat420v, 1920, 1080));
    EXPECT_NE(*description, *VideoFormatDescription::create(pixelFormat420f, 1920, 1080));
    // Only the height differs here, 1088 against 1080, so equality has to cover the size as well
    // as the subtype.
    EXPECT_NE(*description, *VideoFormatDescription::create(pixelFormat420v, 1920, 1088));
}

TEST(VideoFormatDescriptionTest, RejectsNonPositiveDimensions) {
    // The most negative int32_t has no positive counterpart, so a check that negated the height
    // would overflow.
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    const struct {
        int32_t width, height;
    } cases[] = {{0, 1080}, {1920, 0}, {-2, 1080}, {1920, lowest}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto description = VideoFormatDescription::create(pixelFormat420v, c.width, c.height);
        ASSERT_FALSE(description.has_value());
        EXPECT_EQ(description.error(), Status::invalidParameter());
    }
    // Together with the zero cases this puts the limit between 0 and 1.
    EXPECT_TRUE(VideoFormatDescription::create(pixelFormat420v, 1, 1).has_value());
}

}  // namespace
}  // namespace cm
