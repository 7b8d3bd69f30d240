#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/av/card/TestCard.h"

namespace av {

// Encodes a run of NV12 images of one size as baseline JPEGs (libjpeg, fast DCT, the standard
// Huffman tables), paying only for what changed since the last image. The scan has a restart
// marker every tile (a few MCUs of one MCU row), so each tile's entropy-coded segment stands
// alone: an image re-encodes just the tiles whose pixels differ from the last one's, all in one
// strip, and splices the kept and the new segments behind one header. The result decodes to the
// same pixels as a whole encode of the image at the same quality.
class JpegTileEncoder {
  public:
    enum class Sampling { yuv422, yuv420 };

    JpegTileEncoder(std::size_t width, std::size_t height, Sampling sampling, int quality);
    ~JpegTileEncoder();
    JpegTileEncoder(const JpegTileEncoder&) = delete;
    JpegTileEncoder& operator=(const JpegTileEncoder&) = delete;

    // The JPEG of `image`, which must be of the encoder's size; valid until the next call. Empty
    // when the image is of another size, larger than a JPEG can be, or libjpeg failed (the next
    // image is then encoded whole).
    std::span<const uint8_t> encode(const Nv12Planes& image);

    std::size_t tiles() const { return tilesPerRow_ * mcuRows_; }
    // Tiles the last image re-encoded.
    std::size_t tilesEncoded() const { return lastEncoded_; }

  private:
    struct Codec;

    bool tileChanged(const Nv12Planes& image, std::size_t tile) const;
    void keepTile(const Nv12Planes& image, std::size_t tile);
    void copyTileToStrip(const Nv12Planes& image, std::size_t tile, std::size_t slot);
    bool encodeStrip(std::span<const std::size_t> tiles);
    // Keeps the strip's segments as those of its tiles.
    bool splitStrip(std::span<const std::size_t> tiles);

    std::size_t width_;
    std::size_t height_;
    Sampling sampling_;
    int quality_;
    std::size_t mcuHeight_;
    std::size_t mcusPerRow_;
    std::size_t mcuRows_;
    std::size_t tileMcus_;
    std::size_t tilesPerRow_;
    std::size_t tileWidth_;
    std::size_t stripTiles_;  // the most one strip holds: a JPEG is at most 65500 wide

    std::unique_ptr<Codec> codec_;
    // The last image, to find what changed; nothing before the first.
    std::vector<uint8_t> lastLuma_;
    std::vector<uint8_t> lastChroma_;
    bool haveLast_ = false;
    std::vector<std::size_t> changed_;
    std::vector<uint8_t> header_;
    std::vector<std::vector<uint8_t>> segments_;
    std::vector<uint8_t> output_;
    std::size_t lastEncoded_ = 0;
};

}  // namespace av
