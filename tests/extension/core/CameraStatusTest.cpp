/*
 * Pins the camera status and its text forms. Each state has a raw name that converts both ways,
 * and a status joins that name to the stored output text with a bar. The tests fix the names,
 * their order, the full property text and equality over both fields, so a renamed or reordered
 * state shows up here.
 */
#include "extension/core/CameraStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace holvane {

namespace {

using State = CameraStatus::State;

TEST(CameraStatusTest, RawTextsInCaseOrder) {
    const char* names[] = {"idle",         "starting",    "streaming",   "repeating", "permission",
                           "disconnected", "unsupported", "interrupted", "failed"};
    // Checked before the loop, which uses one index for both lists. The loop also ties each
    // enumerator's number to its place in allStates, so inserting a state in the middle fails.
    ASSERT_EQ(std::size(names), CameraStatus::allStates.size());
    for (size_t number = 0; number < std::size(names); ++number) {
        const State state = CameraStatus::allStates[number];
        EXPECT_EQ(static_cast<size_t>(state), number);
        EXPECT_EQ(CameraStatus::rawValue(state), names[number]);
        EXPECT_EQ(CameraStatus::stateFromRawValue(names[number]), state);
    }
}

TEST(CameraStatusTest, OtherTextsNameNoState) {
    using namespace std::string_literals;
    // Matching is exact: case, spaces, a trailing zero byte and prefixes all count. A whole
    // property text is no state name either, and neither is a state's number.
    for (const std::string& text : {""s, "Idle"s, "IDLE"s, " idle"s, "idle "s, "idle\0"s, "stream"s,
                                    "streaming|1:0:1920:1080:30000"s, "0"s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(CameraStatus::stateFromRawValue(text), std::nullopt);
    }
}

TEST(CameraStatusTest, PropertyValueJoinsStateAndOutput) {
    EXPECT_EQ(CameraStatus{}.propertyValue(), "idle|1:0:1920:1080:30000");
    EXPECT_EQ((CameraStatus{State::streaming, CameraOutput::standard}.propertyValue()),
              "streaming|1:0:1920:1080:30000");
    const CameraOutput longest{4294967295u, VideoMode{{4096, 2160}, {120000}}};
    const std::string value = CameraStatus{State::disconnected, longest}.propertyValue();
    EXPECT_EQ(value, "disconnected|1:4294967295:4096:2160:120000");
    // 12 characters for "disconnected", 1 for the bar and 29 for the longest output in bounds.
    EXPECT_EQ(value.size(), 42u);
}

TEST(CameraStatusTest, ComparesBothFields) {
    const CameraOutput other{5, CameraOutput::standard.mode};
    EXPECT_EQ((CameraStatus{State::idle, other}), (CameraStatus{State::idle, other}));
    EXPECT_NE((CameraStatus{State::idle, other}),
              (CameraStatus{State::idle, CameraOutput::standard}));
    EXPECT_NE((CameraStatus{State::idle, other}), (CameraStatus{State::failed, other}));
    // Nine entries survive in the set only if no two states in the list are equal.
    std::unordered_set<State> states(CameraStatus::allStates.begin(),
                                     CameraStatus::allStates.end());
    EXPECT_EQ(states.size(), 9u);
}

}  // namespace

}  // namespace holvane
