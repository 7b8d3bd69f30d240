/*
 * Paints a test card into an NV12 image, rewriting as little as it can from one frame to the next.
 * paint() lays down the whole background when the image size changes, then lets the square, the
 * three text lines and the block row each compare the new frame with what the card remembers
 * drawing. That memory has to match the pixels, so a card must be given the same image each time,
 * or be replaced by a fresh one when the memory changes. Colour is written with the background
 * alone; the later steps touch just luma.
 */
#include "platform/av/card/TestCard.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/av/card/FrameCode.h"

namespace av {

namespace {

constexpr uint8_t black = 16;
constexpr uint8_t white = 235;
constexpr uint8_t grey = 126;  // half way in limited range
// Cb and Cr of 128 mean no colour, which is why black, grey and white can replace each other by a
// luma write alone.
constexpr uint8_t neutral = 128;

// 8-bit limited-range BT.709 from R'G'B' in 0..1, rounded to nearest.
constexpr TestCard::Colour bt709(double r, double g, double b) {
    // The divisors below are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring both colour
    // differences to -0.5..0.5. For 75 % white, y is 0.75: luma 16 + 164.25 rounds to 180, and
    // both chroma values are 128.
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto round = [](double v) { return static_cast<uint8_t>(v + 0.5); };
    return {round(16.0 + 219.0 * y), round(128.0 + 224.0 * (b - y) / 1.8556),
            round(128.0 + 224.0 * (r - y) / 1.5748)};
}

constexpr double on = 0.75;
constexpr std::array<TestCard::Colour, TestCard::barCount> barColours{
    bt709(on, on, on), bt709(on, on, 0), bt709(0, on, on), bt709(0, on, 0),
    bt709(on, 0, on),  bt709(on, 0, 0),  bt709(0, 0, on),
};

std::size_t even(std::size_t value) {
    return value & ~std::size_t{1};
}

// Band edges, as rows of the image: bars, then the moving square, then three lines of text,
// then the blocks. Every edge but the last is even, so no chroma row spans two bands.
std::size_t moverBottom(std::size_t height) {
    // For 720 rows, 495 becomes 494; with the bars ending at 404, the square gets 90 rows.
    return even(height * 11 / 16);
}

// A 5 × 7 font, each row's five dots in the low bits, the leftmost highest.
struct Glyph {
    char character;
    std::array<uint8_t, 7> rows;
};
constexpr std::array<Glyph, 22> font{{
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'#', {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'x', {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11}},
    {'t', {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06}},
    {'f', {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08}},
    {'p', {0x00, 0x00, 0x1e, 0x11, 0x1e, 0x10, 0x10}},
    {'s', {0x00, 0x00, 0x0e, 0x10, 0x0e, 0x01, 0x1e}},
    {'@', {0x0e, 0x11, 0x01, 0x0d, 0x15, 0x15, 0x0e}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'?', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
}};

// Null for a space or a character outside the font; paintLine() then leaves the cell black.
const Glyph* glyphOf(char character) {
    for (const auto& glyph : font) {
        if (glyph.character == character) {
            return &glyph;
        }
    }
    return nullptr;
}

// Nothing is clipped here, so callers must keep the rectangle inside the plane.
void fillRect(uint8_t* plane, std::size_t stride, std::size_t left, std::size_t top,
              std::size_t width, std::size_t rows, uint8_t value) {
    for (std::size_t row = top; row < top + rows; ++row) {
        std::memset(plane + row * stride + left, value, width);
    }
}

void fillChroma(const Nv12Planes& planes, std::size_t left, std::size_t top, std::size_t width,
                std::size_t rows, TestCard::Colour colour) {
    // In chroma samples: columns and rows of the half-size plane.
    for (std::size_t row = top; row < top + rows; ++row) {
        uint8_t* line = planes.chroma + row * planes.chromaStride;
        for (std::size_t column = left; column < left + width; ++column) {
            line[2 * column] = colour.cb;
            line[2 * column + 1] = colour.cr;
        }
    }
}

// The text's dot size and where its lines sit: as large as the band and the width allow.
struct TextLayout {
    std::size_t dot;
    std::size_t top;
    std::size_t pitch;
};

// A line takes at least nine dots of height for a seven-dot glyph, and the width is shared by 18
// cells of six dots. At 1280 x 720 the band is 676 - 494 = 182 rows and the pitch 60, so the dot
// is min(60 / 9, 1280 / 108) = 6.
TextLayout textLayout(std::size_t width, std::size_t height) {
    const std::size_t top = moverBottom(height);
    const std::size_t band = TestCard::blockRowTop(height) - top;
    const std::size_t pitch = band / 3;
    const std::size_t dot =
        std::max<std::size_t>(1, std::min(pitch / 9, width / ((TestCard::lineLength + 2) * 6)));
    return {dot, top, pitch};
}

}  // namespace

const std::array<TestCard::Colour, TestCard::barCount>& TestCard::bars() {
    return barColours;
}

std::size_t TestCard::blockRowTop(std::size_t height) {
    // The row is at least two rows tall, and the inner min() stops the subtraction from wrapping
    // for a height of 0 or 1. A height of 720 gives 720 - 44 = 676.
    return height - std::min(height, std::max<std::size_t>(2, even(height / 16)));
}

std::size_t TestCard::blockLeft(std::size_t index, std::size_t width) {
    // Multiplying before dividing spreads the remainder over the row: at a width of 100 the blocks
    // start at 0, 2, 5, 7 and so on, leaving no gap.
    return index * width / FrameCode::blocks;
}

std::size_t TestCard::barLeft(std::size_t index, std::size_t width) {
    return index >= barCount ? width : even(index * width / barCount);
}

std::size_t TestCard::barsBottom(std::size_t height) {
    return even(height * 9 / 16);
}

void TestCard::paint(const Nv12Planes& planes, const TestCardCaption& caption) {
    if (planes.width == 0 || planes.height == 0) {
        return;
    }
    // Size is the one thing compared, so other memory of the same size goes unnoticed here. A new
    // card has size 0 x 0 and is therefore painted whole.
    if (planes.width != width_ || planes.height != height_) {
        paintWhole(planes);
    }
    paintMover(planes, caption.frameNumber);

    std::array<Line, 3> text{};
    for (auto& line : text) {
        line.fill(' ');
    }
    // snprintf writes the terminating zero too, so each line is formatted one longer.
    std::array<char, lineLength + 1> scratch{};
    // Frame 42 reads "#000000042". A number too long for the line loses its last digits, because
    // snprintf stops at the size of scratch.
    std::snprintf(scratch.data(), scratch.size(), "#%09" PRIu64, caption.frameNumber);
    std::copy_n(scratch.begin(), std::strlen(scratch.data()), text[0].begin());
    const auto nanoseconds =
        static_cast<uint64_t>(std::max<int64_t>(0, caption.captureTime.count()));
    // 12,345,678,901 ns gives 12 seconds and 12,345 % 1000 = 345 milliseconds. Even the largest
    // 64-bit time, with ten digits of seconds, just fits the 16 characters.
    std::snprintf(scratch.data(), scratch.size(), "t%8" PRIu64 ".%03" PRIu64 "s",
                  nanoseconds / 1'000'000'000, nanoseconds / 1'000'000 % 1000);
    std::copy_n(scratch.begin(), std::strlen(scratch.data()), text[1].begin());
    std::copy_n(caption.mode.begin(), std::min(caption.mode.size(), lineLength), text[2].begin());
    for (std::size_t line = 0; line < text.size(); ++line) {
        paintLine(planes, line, text[line]);
    }

    // The blocks carry the low 32 bits, so they start again at 0 after frame 4,294,967,295 while
    // the text counts on.
    paintBlocks(planes, FrameCode::encode(static_cast<uint32_t>(caption.frameNumber)));
}

void TestCard::paintWhole(const Nv12Planes& planes) {
    width_ = planes.width;
    height_ = planes.height;
    // Forgetting the square matters: otherwise paintMover() would paint grey at a position that
    // belongs to the old size.
    moverLeft_.reset();
    for (auto& line : lines_) {
        line.fill(' ');
    }

    const std::size_t chromaWidth = (width_ + 1) / 2;
    const std::size_t chromaHeight = (height_ + 1) / 2;
    const std::size_t barRows = barsBottom(height_);
    for (std::size_t bar = 0; bar < barCount; ++bar) {
        const std::size_t left = barLeft(bar, width_);
        const std::size_t right = barLeft(bar + 1, width_);
        fillRect(planes.luma, planes.lumaStride, left, 0, right - left, barRows, barColours[bar].y);
        // The right edge rounds up so that the last column of an odd width gets its chroma sample.
        // At a width of 1281 the last bar runs from 1098 to 1281 and takes 641 - 549 = 92 samples.
        fillChroma(planes, left / 2, 0, (std::min(right, width_) + 1) / 2 - left / 2, barRows / 2,
                   barColours[bar]);
    }
    const std::size_t moverRows = moverBottom(height_) - barRows;
    fillRect(planes.luma, planes.lumaStride, 0, barRows, width_, moverRows, grey);
    fillRect(planes.luma, planes.lumaStride, 0, barRows + moverRows, width_,
             height_ - barRows - moverRows, black);
    fillChroma(planes, 0, barRows / 2, chromaWidth, chromaHeight - barRows / 2,
               {neutral, neutral, neutral});
    // Below the moving square everything is black now: no text, and the blocks of code 0.
    code_ = 0;
}

void TestCard::paintMover(const Nv12Planes& planes, uint64_t frameNumber) {
    const std::size_t top = barsBottom(height_);
    const std::size_t rows = moverBottom(height_) - top;
    const std::size_t side = std::min(rows, width_);
    if (side == 0) {
        return;
    }
    // A fixed step a frame, so a repeated or skipped frame shows as a stop or a jump.
    const std::size_t step = std::max<std::size_t>(2, even(width_ / 96));
    const std::size_t travel = width_ - side + 1;
    // At 1280 x 720 the side is 90, the step 12 and the travel 1191, so there are 1191 / 12 + 1 =
    // 100 positions. Frame 99 stands at 1188 and frame 100 is back at 0.
    const std::size_t left = static_cast<std::size_t>(frameNumber % (travel / step + 1)) * step;
    // The last step can end one column too far when the travel is a multiple of the step; this
    // holds the square inside the image.
    const std::size_t placed = std::min(left, width_ - side);
    // The old square goes first, because the two usually overlap and erasing afterwards would cut
    // into the new one.
    if (moverLeft_) {
        fillRect(planes.luma, planes.lumaStride, *moverLeft_, top, side, rows, grey);
    }
    fillRect(planes.luma, planes.lumaStride, placed, top, side, rows, white);
    moverLeft_ = placed;
}

void TestCard::paintLine(const Nv12Planes& planes, std::size_t line, const Line& text) {
    const TextLayout layout = textLayout(width_, height_);
    const std::size_t dot = layout.dot;
    // The dot is at least 1 even where the pitch has no room for seven rows.
    if (layout.pitch < 7 * dot) {
        return;  // too small an image for text
    }
    const std::size_t top = layout.top + line * layout.pitch + (layout.pitch - 7 * dot) / 2;
    for (std::size_t cell = 0; cell < lineLength; ++cell) {
        if (lines_[line][cell] == text[cell]) {
            continue;
        }
        const std::size_t left = dot * 6 * (cell + 1);
        // Cells further right cannot fit either. They are not recorded in lines_, which therefore
        // still tells what is really drawn.
        if (left + 5 * dot > width_ || top + 7 * dot > blockRowTop(height_)) {
            break;
        }
        // The cell is blanked first so that no dots of the old character show through the new one.
        fillRect(planes.luma, planes.lumaStride, left, top, 5 * dot, 7 * dot, black);
        const Glyph* glyph = glyphOf(text[cell]);
        for (std::size_t row = 0; glyph && row < 7; ++row) {
            for (std::size_t column = 0; column < 5; ++column) {
                // Bit 4 is the leftmost dot: 0x11 lights columns 0 and 4.
                if ((glyph->rows[row] >> (4 - column)) & 1u) {
                    fillRect(planes.luma, planes.lumaStride, left + column * dot, top + row * dot,
                             dot, dot, white);
                }
            }
        }
        lines_[line][cell] = text[cell];
    }
}

void TestCard::paintBlocks(const Nv12Planes& planes, uint64_t code) {
    const std::size_t top = blockRowTop(height_);
    for (std::size_t block = 0; block < FrameCode::blocks; ++block) {
        const uint64_t bit = uint64_t{1} << block;
        // The exclusive or leaves the blocks that differ: from 0110 to 0101, blocks 0 and 1 are
        // repainted and 2 and 3 stay.
        if (((code_ ^ code) & bit) == 0) {
            continue;
        }
        const std::size_t left = blockLeft(block, width_);
        fillRect(planes.luma, planes.lumaStride, left, top, blockLeft(block + 1, width_) - left,
                 height_ - top, (code & bit) != 0 ? white : black);
    }
    code_ = code;
}

}  // namespace av
