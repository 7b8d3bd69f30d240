#include "platform/av/card/FrameNumberReader.h"

#include <algorithm>
#include <array>

#include "platform/av/card/FrameCode.h"
#include "platform/av/card/TestCard.h"

namespace av {

namespace {

uint32_t lumaAt(const ReceivedPicture& picture, std::size_t x, std::size_t y) {
    const uint8_t* row = picture.pixels + y * picture.stride;
    if (picture.layout == ReceivedPicture::Layout::luma) {
        return row[x];
    }
    const uint8_t* pixel = row + 4 * x;
    // BT.709 weights in 1/256: the blocks are black or white, so any luma will do as long as it
    // is the same for all of them.
    return (54u * pixel[0] + 183u * pixel[1] + 19u * pixel[2]) >> 8;
}

}  // namespace

std::optional<uint32_t> FrameNumberReader::read(const ReceivedPicture& picture) {
    const std::size_t bytesPerPixel = picture.layout == ReceivedPicture::Layout::rgba ? 4 : 1;
    if (!picture.pixels || picture.width < FrameCode::blocks || picture.height < 16 ||
        picture.stride < picture.width * bytesPerPixel) {
        return std::nullopt;
    }
    // The middle half of each block, both ways, keeps clear of the edges that scaling and
    // compression smear.
    const std::size_t top = TestCard::blockRowTop(picture.height);
    const std::size_t rows = picture.height - top;
    const std::size_t firstRow = top + rows / 4;
    const std::size_t lastRow = std::max(firstRow + 1, top + rows * 3 / 4);

    std::array<uint32_t, FrameCode::blocks> means{};
    for (std::size_t block = 0; block < FrameCode::blocks; ++block) {
        const std::size_t left = TestCard::blockLeft(block, picture.width);
        const std::size_t span = TestCard::blockLeft(block + 1, picture.width) - left;
        const std::size_t firstColumn = left + span / 4;
        const std::size_t lastColumn = std::max(firstColumn + 1, left + span * 3 / 4);
        uint64_t sum = 0;
        for (std::size_t y = firstRow; y < lastRow; ++y) {
            for (std::size_t x = firstColumn; x < lastColumn; ++x) {
                sum += lumaAt(picture, x, y);
            }
        }
        means[block] =
            static_cast<uint32_t>(sum / ((lastRow - firstRow) * (lastColumn - firstColumn)));
    }

    // Black and white as this client renders them: its range, its gamma, its compression.
    const auto [darkest, brightest] = std::minmax_element(means.begin(), means.end());
    if (*brightest - *darkest < 64) {
        return std::nullopt;
    }
    const uint32_t threshold = (*darkest + *brightest) / 2;
    uint64_t bits = 0;
    for (std::size_t block = 0; block < FrameCode::blocks; ++block) {
        if (means[block] > threshold) {
            bits |= uint64_t{1} << block;
        }
    }
    return FrameCode::decode(bits);
}

}  // namespace av
