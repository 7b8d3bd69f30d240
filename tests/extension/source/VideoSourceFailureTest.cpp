/*
 * Checks that a failure's description is the plain sentence it was made with, or the fixed one for
 * a disconnection.
 */
#include "extension/source/VideoSourceFailure.h"

#include <gtest/gtest.h>

namespace holvane {

namespace {

TEST(VideoSourceFailureTest, DescriptionIsTheSentence) {
    const auto unavailable = VideoSource::Failure::unavailable(
        "The BRIO didn’t report any video formats. Reconnect it and try again.");
    EXPECT_EQ(unavailable.kind, VideoSource::Failure::Kind::unavailable);
    EXPECT_EQ(unavailable.description(),
              "The BRIO didn’t report any video formats. Reconnect it and try again.");

    const auto disconnected = VideoSource::Failure::disconnected();
    EXPECT_EQ(disconnected.kind, VideoSource::Failure::Kind::disconnected);
    EXPECT_EQ(disconnected.description(), "The BRIO disconnected.");
    // The sentences are the same here and only the kind differs, so equality must not rest on the
    // text alone.
    EXPECT_NE(disconnected, VideoSource::Failure::unavailable("The BRIO disconnected."));
}

}  // namespace

}  // namespace holvane
