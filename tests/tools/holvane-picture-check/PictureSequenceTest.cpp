/*
 * Feeds short runs of numbered pictures through a PictureSequence and compares its counts with a
 * table of expected ones, from plain steps and repeats to jumps, steps back and the 32-bit wrap.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/holvane-picture-check/PictureSequence.h"

namespace {

using holvane::PictureSequence;

struct Picture {
    // Empty for a picture whose number could not be read.
    std::optional<uint32_t> number;
    bool discontinuous = false;
};

TEST(PictureSequence, CountsHowThePictureStepped) {
    struct Case {
        std::string name;
        std::vector<Picture> pictures;
        // Filled by position, so a row depends on the order of the fields in Counts. In "two
        // skipped", going from 6 to 9 shows as 2 missing numbers in 1 jump, and the row ends with
        // the first and last numbers read, 5 and 10.
        PictureSequence::Counts expected;
    };
    const std::vector<Case> cases{
        {"every frame once", {{5}, {6}, {7}, {8}}, {4, 0, 3, 0, 0, 0, 0, 0, 0, 5, 8}},
        {"one sent twice", {{5}, {6}, {6}, {7}}, {4, 0, 2, 1, 0, 0, 0, 0, 0, 5, 7}},
        {"a camera frame after its slot",
         {{5}, {6}, {6}, {8}, {9}},
         {5, 0, 2, 1, 1, 1, 0, 0, 1, 5, 9}},
        {"a repeat, then a longer jump", {{5}, {5}, {8}}, {3, 0, 0, 1, 2, 1, 0, 0, 0, 5, 8}},
        {"a repeat, a step, then a skip", {{5}, {5}, {6}, {8}}, {4, 0, 1, 1, 1, 1, 0, 0, 0, 5, 8}},
        {"two skipped", {{5}, {6}, {9}, {10}}, {4, 0, 2, 0, 2, 1, 0, 0, 0, 5, 10}},
        {"a jump the stream flags",
         {{5}, {6}, {9, true}, {10}},
         {4, 0, 2, 0, 0, 0, 1, 0, 0, 5, 10}},
        {"a step back", {{5}, {7}, {6}, {7}}, {4, 0, 1, 0, 1, 1, 0, 1, 0, 5, 7}},
        {"a flag makes no step back right", {{5}, {4, true}}, {2, 0, 0, 0, 0, 0, 0, 1, 0, 5, 4}},
        {"unreadable pictures are skipped over",
         {{std::nullopt}, {5}, {std::nullopt}, {6}},
         {4, 2, 1, 0, 0, 0, 0, 0, 0, 5, 6}},
        {"across the wrap at 2^32",
         {{0xfffffffeu}, {0xffffffffu}, {0u}, {1u}},
         {4, 0, 3, 0, 0, 0, 0, 0, 0, 0xfffffffeu, 1u}},
        {"nothing readable", {{std::nullopt}, {std::nullopt}}, {2, 2, 0, 0, 0, 0, 0, 0, 0, {}, {}}},
    };
    for (const auto& c : cases) {
        // A fresh sequence per case, so that no number carries over from the case before.
        PictureSequence sequence;
        for (const auto& picture : c.pictures) {
            sequence.add(picture.number, picture.discontinuous);
        }
        EXPECT_EQ(sequence.counts(), c.expected) << c.name << ": " << sequence.json();
    }
}

}  // namespace
