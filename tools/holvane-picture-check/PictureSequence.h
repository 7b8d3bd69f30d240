#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace holvane {

// What a client's pictures say about the camera's pacing, read frame by frame from the test
// card's blocks: how often the picture stepped on by one camera frame, stood still (a repeat),
// jumped (frames skipped) or went back. A jump at a buffer flagged discontinuous is the stream
// saying so, and counts apart. So does a camera frame that came after its slot: the slot shows the
// frame before it again and the next slot the frame after it, a repeat and a one-frame skip in a
// row (a late pair), which a busy machine makes now and then.
class PictureSequence {
  public:
    struct Counts {
        uint64_t frames = 0;
        uint64_t unreadable = 0;
        uint64_t steps = 0;         // on by exactly one camera frame
        uint64_t repeats = 0;       // the same camera frame again
        uint64_t skipped = 0;       // camera frames jumped over, without a discontinuity
        uint64_t skips = 0;         // jumps without a discontinuity
        uint64_t flaggedJumps = 0;  // jumps at a buffer flagged discontinuous
        uint64_t backward = 0;
        uint64_t latePairs = 0;  // a repeat, then a skip of one frame (both counted above too)
        std::optional<uint32_t> first;
        std::optional<uint32_t> last;
        bool operator==(const Counts&) const = default;
    };

    // One picture: the frame number read from it (empty when unreadable), and whether its buffer
    // was flagged discontinuous.
    void add(std::optional<uint32_t> frameNumber, bool discontinuous = false);

    const Counts& counts() const { return counts_; }
    // The counts as one line of JSON.
    std::string json() const;

  private:
    Counts counts_;
    bool lastRepeated_ = false;
};

}  // namespace holvane
