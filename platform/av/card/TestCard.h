#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace av {

// Where one NV12 image's planes are: the luma plane and the interleaved Cb/Cr plane of half the
// width and height (rounded up).
struct Nv12Planes {
    uint8_t* luma = nullptr;
    std::size_t lumaStride = 0;
    uint8_t* chroma = nullptr;
    std::size_t chromaStride = 0;
    std::size_t width = 0;
    std::size_t height = 0;
};

// What a test card shows of one frame.
struct TestCardCaption {
    uint64_t frameNumber = 0;
    std::chrono::nanoseconds captureTime{0};
    std::string_view mode;  // at most lineLength characters are shown
};

// The picture a simulated camera sends: 75 % colour bars in exact BT.709 limited-range values, a
// square that moves with every frame, the frame number, capture time and mode in large digits,
// and the frame number again as a row of blocks along the bottom edge (FrameCode) that a client
// can read back after scaling and compression. One TestCard belongs to one image and remembers
// what it last painted there, so painting the next frame rewrites only what changed and
// allocates nothing.
class TestCard {
  public:
    static constexpr std::size_t lineLength = 16;

    // The 75 % bars, left to right: white, yellow, cyan, green, magenta, red, blue.
    struct Colour {
        uint8_t y;
        uint8_t cb;
        uint8_t cr;
        bool operator==(const Colour&) const = default;
    };
    static constexpr std::size_t barCount = 7;
    static const std::array<Colour, barCount>& bars();

    // Rows of an image `height` tall where the block row starts; the blocks fill the rest.
    static std::size_t blockRowTop(std::size_t height);
    // The first column of block `index` in an image `width` wide (index FrameCode::blocks gives
    // the width).
    static std::size_t blockLeft(std::size_t index, std::size_t width);
    // The first column of bar `index` (barCount gives the width); always even, so every chroma
    // sample lies within one bar.
    static std::size_t barLeft(std::size_t index, std::size_t width);
    // The first row below the bars.
    static std::size_t barsBottom(std::size_t height);

    // Paints `caption` into `planes`: only what differs from this card's last painting when the
    // planes are the same size as then, the whole card otherwise.
    void paint(const Nv12Planes& planes, const TestCardCaption& caption);

  private:
    using Line = std::array<char, lineLength>;

    void paintWhole(const Nv12Planes& planes);
    void paintMover(const Nv12Planes& planes, uint64_t frameNumber);
    void paintLine(const Nv12Planes& planes, std::size_t line, const Line& text);
    void paintBlocks(const Nv12Planes& planes, uint64_t code);

    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::optional<std::size_t> moverLeft_;
    std::array<Line, 3> lines_{};
    uint64_t code_ = 0;
};

}  // namespace av
