/*
 * Turns NV12 images into JPEGs by re-encoding only the changed tiles and joining their
 * entropy-coded bytes with those kept from before. encode compares each tile with the last image's
 * pixels, lines the changed ones up in strips one MCU row high, has libjpeg compress each strip,
 * and cuts the result at its restart markers into segments_. Joining works because quality,
 * sampling, restart interval and Huffman tables are the same for every strip, so one header serves
 * them all. The kept pixels are updated only after every strip has succeeded; a failure clears
 * haveLast_.
 */
#include "platform/av/fake/JpegTileEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace av {

namespace {

constexpr std::size_t mcuWidth = 16;   // both samplings halve the chroma's width
constexpr std::size_t chromaRows = 8;  // chroma rows of one MCU, either sampling
constexpr std::size_t maxTileMcus = 8;
constexpr std::size_t maxJpegWidth = 65500;  // and height

// Tiles must not straddle MCU rows, so a tile's MCUs divide the row's.
std::size_t tileMcusOf(std::size_t mcusPerRow) {
    // Takes the largest divisor up to 8. A width of 1920 has 120 MCUs and gets tiles of 8; 1366
    // has 86, which none of 8 down to 3 divides, and gets tiles of 2.
    for (std::size_t mcus = std::min(maxTileMcus, mcusPerRow); mcus > 1; --mcus) {
        if (mcusPerRow % mcus == 0) {
            return mcus;
        }
    }
    return 1;
}

// manager must stay the first member: libjpeg holds a pointer to it, which onError casts back to
// the whole struct to reach jump.
struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void onMessage(j_common_ptr) {}

// libjpeg writes into a vector of ours, which keeps its capacity from strip to strip.
struct Destination {
    jpeg_destination_mgr manager;
    std::vector<uint8_t>* bytes;
};

// Offers the vector's whole capacity, at least 64 KiB, as its size; until endDestination trims it,
// the size says how much room there is and not how much was written.
void startDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->bytes->resize(std::max<std::size_t>(destination->bytes->capacity(), 1 << 16));
    destination->manager.next_output_byte = destination->bytes->data();
    destination->manager.free_in_buffer = destination->bytes->size();
}

// libjpeg calls this when the buffer is entirely full, so all of its size counts as used, whatever
// free_in_buffer says. Doubling 65536 bytes leaves the next 65536 free; the pointer is set anew
// because the resize may move the bytes.
boolean growDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    const std::size_t used = destination->bytes->size();
    destination->bytes->resize(used * 2);
    destination->manager.next_output_byte = destination->bytes->data() + used;
    destination->manager.free_in_buffer = destination->bytes->size() - used;
    return TRUE;
}

void endDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->bytes->resize(destination->bytes->size() - destination->manager.free_in_buffer);
}

// Where the entropy-coded data of a JPEG libjpeg wrote begins: just past the start of scan.
std::size_t scanStart(std::span<const uint8_t> jpeg) {
    // Starts at 2, past the start-of-image marker. A segment's length counts its own two bytes but
    // not the marker's, so a segment at 2 of length 16 puts the next at 2 + 2 + 16 = 20. Zero
    // means no scan was found, as no scan data can begin there.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) {
            return 0;
        }
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDA) {
            return at + 2 + length;
        }
        at += 2 + length;
    }
    return 0;
}

}  // namespace

// compress points at errors and destination, and destination at bytes, so the object must stay
// where it was built; hence no copying, and the encoder holds it by pointer.
struct JpegTileEncoder::Codec {
    jpeg_compress_struct compress{};
    ErrorManager errors{};
    Destination destination{};
    std::vector<uint8_t> bytes;
    // One strip: an MCU row of tiles side by side, each component's samples at its own size.
    std::vector<uint8_t> planes[3];
    // Pointers into planes, made once by the encoder's constructor; resizing a plane afterwards
    // could leave them dangling.
    std::vector<JSAMPROW> rows[3];
    std::size_t stripWidth = 0;

    Codec() {
        compress.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = onError;
        errors.manager.output_message = onMessage;
        jpeg_create_compress(&compress);
        destination.manager.init_destination = startDestination;
        destination.manager.empty_output_buffer = growDestination;
        destination.manager.term_destination = endDestination;
        destination.bytes = &bytes;
        compress.dest = &destination.manager;
    }
    ~Codec() { jpeg_destroy_compress(&compress); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
};

JpegTileEncoder::JpegTileEncoder(std::size_t width, std::size_t height, Sampling sampling,
                                 int quality)
    : width_(width),
      height_(height),
      sampling_(sampling),
      quality_(quality),
      mcuHeight_(sampling == Sampling::yuv420 ? 16 : 8),
      mcusPerRow_((width + mcuWidth - 1) / mcuWidth),
      mcuRows_((height + mcuHeight_ - 1) / mcuHeight_),
      tileMcus_(tileMcusOf(mcusPerRow_)),
      tilesPerRow_(tileMcus_ == 0 ? 0 : mcusPerRow_ / tileMcus_),
      tileWidth_(tileMcus_ * mcuWidth),
      stripTiles_(maxJpegWidth / tileWidth_),
      codec_(std::make_unique<Codec>()),
      segments_(tilesPerRow_ * mcuRows_) {
    // Buffers are sized for the widest strip an image can need. At 1920 by 1080 in 4:2:0 there are
    // 15 by 68 = 1020 tiles of 128 pixels, and 65500 / 128 = 511 of them fit a strip, so a whole
    // encode takes two strips, of 511 and 509.
    const std::size_t stripWidth = std::min(stripTiles_, tiles()) * tileWidth_;
    codec_->stripWidth = stripWidth;
    codec_->planes[0].resize(stripWidth * mcuHeight_);
    codec_->planes[1].resize(stripWidth / 2 * chromaRows);
    codec_->planes[2].resize(stripWidth / 2 * chromaRows);
    for (std::size_t row = 0; row < mcuHeight_; ++row) {
        codec_->rows[0].push_back(codec_->planes[0].data() + row * stripWidth);
    }
    for (std::size_t component = 1; component < 3; ++component) {
        for (std::size_t row = 0; row < chromaRows; ++row) {
            codec_->rows[component].push_back(codec_->planes[component].data() +
                                              row * stripWidth / 2);
        }
    }
    lastLuma_.resize(width_ * height_);
    lastChroma_.resize((width_ + 1) / 2 * 2 * ((height_ + 1) / 2));
    changed_.reserve(tiles());
}

JpegTileEncoder::~JpegTileEncoder() = default;

std::span<const uint8_t> JpegTileEncoder::encode(const Nv12Planes& image) {
    lastEncoded_ = 0;
    if (image.width != width_ || image.height != height_ || tiles() == 0 || width_ > maxJpegWidth ||
        height_ > maxJpegWidth) {
        return {};
    }
    changed_.clear();
    for (std::size_t tile = 0; tile < tiles(); ++tile) {
        if (!haveLast_ || tileChanged(image, tile)) {
            changed_.push_back(tile);
        }
    }
    for (std::size_t first = 0; first < changed_.size(); first += stripTiles_) {
        const std::size_t count = std::min(stripTiles_, changed_.size() - first);
        const auto strip = std::span{changed_}.subspan(first, count);
        for (std::size_t slot = 0; slot < strip.size(); ++slot) {
            copyTileToStrip(image, strip[slot], slot);
        }
        // By now some segments may already belong to the new image while the kept pixels are still
        // the old one's, so the next image must not be compared with them.
        if (!encodeStrip(strip) || !splitStrip(strip)) {
            haveLast_ = false;
            output_.clear();
            return {};
        }
    }
    for (const std::size_t tile : changed_) {
        keepTile(image, tile);
    }
    haveLast_ = true;
    lastEncoded_ = changed_.size();

    output_.assign(header_.begin(), header_.end());
    for (std::size_t tile = 0; tile < segments_.size(); ++tile) {
        output_.insert(output_.end(), segments_[tile].begin(), segments_[tile].end());
        // Segments are kept without markers because a marker's number depends on the tile's place
        // in the image, not in its strip: tile 7 is followed by D7, tile 8 by D0 again. The last
        // tile gets the end-of-image marker instead.
        if (tile + 1 < segments_.size()) {
            output_.push_back(0xFF);
            output_.push_back(static_cast<uint8_t>(0xD0 + tile % 8));
        }
    }
    output_.push_back(0xFF);
    output_.push_back(0xD9);
    return output_;
}

namespace {

// A tile's pixels: its luma columns and rows within the image, and the chroma samples they use.
struct TileBounds {
    std::size_t left, right, top, bottom;
    std::size_t chromaLeft, chromaRight, chromaTop, chromaBottom;
};

// Tiles are numbered row by row, and right and bottom are exclusive. In a 1920 by 1080 4:2:0 image
// with 15 tiles a row, tile 1019 is column 14 of row 67: luma columns 1792 to 1920, rows 1072 to
// 1080 (cut from 1088 by the image's height) and chroma rows 536 to 540.
TileBounds boundsOf(std::size_t tile, std::size_t tilesPerRow, std::size_t tileWidth,
                    std::size_t mcuHeight, std::size_t width, std::size_t height) {
    TileBounds bounds{};
    bounds.left = tile % tilesPerRow * tileWidth;
    bounds.right = std::min(bounds.left + tileWidth, width);
    bounds.top = tile / tilesPerRow * mcuHeight;
    bounds.bottom = std::min(bounds.top + mcuHeight, height);
    bounds.chromaLeft = bounds.left / 2;
    bounds.chromaRight = (bounds.right + 1) / 2;
    bounds.chromaTop = bounds.top / 2;
    bounds.chromaBottom = (bounds.bottom + 1) / 2;
    return bounds;
}

}  // namespace

// Meaningful only while haveLast_ is set. Rows are compared one by one over the tile's own width,
// since the image's stride may differ from the kept copy's and its padding must not count as a
// change.
bool JpegTileEncoder::tileChanged(const Nv12Planes& image, std::size_t tile) const {
    const auto b = boundsOf(tile, tilesPerRow_, tileWidth_, mcuHeight_, width_, height_);
    for (std::size_t row = b.top; row < b.bottom; ++row) {
        if (std::memcmp(image.luma + row * image.lumaStride + b.left,
                        lastLuma_.data() + row * width_ + b.left, b.right - b.left) != 0) {
            return true;
        }
    }
    const std::size_t chromaStride = (width_ + 1) / 2 * 2;
    for (std::size_t row = b.chromaTop; row < b.chromaBottom; ++row) {
        if (std::memcmp(image.chroma + row * image.chromaStride + 2 * b.chromaLeft,
                        lastChroma_.data() + row * chromaStride + 2 * b.chromaLeft,
                        2 * (b.chromaRight - b.chromaLeft)) != 0) {
            return true;
        }
    }
    return false;
}

void JpegTileEncoder::keepTile(const Nv12Planes& image, std::size_t tile) {
    const auto b = boundsOf(tile, tilesPerRow_, tileWidth_, mcuHeight_, width_, height_);
    for (std::size_t row = b.top; row < b.bottom; ++row) {
        std::memcpy(lastLuma_.data() + row * width_ + b.left,
                    image.luma + row * image.lumaStride + b.left, b.right - b.left);
    }
    const std::size_t chromaStride = (width_ + 1) / 2 * 2;
    for (std::size_t row = b.chromaTop; row < b.chromaBottom; ++row) {
        std::memcpy(lastChroma_.data() + row * chromaStride + 2 * b.chromaLeft,
                    image.chroma + row * image.chromaStride + 2 * b.chromaLeft,
                    2 * (b.chromaRight - b.chromaLeft));
    }
}

void JpegTileEncoder::copyTileToStrip(const Nv12Planes& image, std::size_t tile, std::size_t slot) {
    // Samples past the image's right and bottom edges repeat the last ones, as a whole encode
    // pads them, so a tile at the edge encodes as it would there.
    const auto b = boundsOf(tile, tilesPerRow_, tileWidth_, mcuHeight_, width_, height_);
    const std::size_t stripWidth = codec_->stripWidth;
    const std::size_t left = slot * tileWidth_;
    for (std::size_t row = 0; row < mcuHeight_; ++row) {
        const std::size_t source = std::min(b.top + row, height_ - 1);
        const uint8_t* from = image.luma + source * image.lumaStride + b.left;
        uint8_t* to = codec_->planes[0].data() + row * stripWidth + left;
        const std::size_t inside = b.right - b.left;
        std::memcpy(to, from, inside);
        // At a width of 1366 the last tile starts at 1344 and has 22 columns inside, so its other
        // 10 repeat column 1365.
        std::memset(to + inside, from[inside - 1], tileWidth_ - inside);
    }
    // A 4:2:2 JPEG has a chroma row for every luma row; NV12 one for every two.
    const bool full = sampling_ == Sampling::yuv422;
    const std::size_t chromaHeight = full ? height_ : (height_ + 1) / 2;
    const std::size_t firstRow = full ? b.top : b.top / 2;
    const std::size_t inside = b.chromaRight - b.chromaLeft;
    const std::size_t chromaTileWidth = tileWidth_ / 2;
    for (std::size_t row = 0; row < chromaRows; ++row) {
        const std::size_t jpegRow = std::min(firstRow + row, chromaHeight - 1);
        // In 4:2:2 each NV12 chroma row serves two JPEG rows: a tile whose rows are 8 to 15 reads
        // NV12 rows 4, 4, 5, 5 and so on up to 7, 7.
        const std::size_t source = full ? jpegRow / 2 : jpegRow;
        const uint8_t* from = image.chroma + source * image.chromaStride + 2 * b.chromaLeft;
        uint8_t* blue = codec_->planes[1].data() + row * stripWidth / 2 + left / 2;
        uint8_t* red = codec_->planes[2].data() + row * stripWidth / 2 + left / 2;
        for (std::size_t column = 0; column < chromaTileWidth; ++column) {
            const std::size_t at = 2 * std::min(column, inside - 1);
            blue[column] = from[at];
            red[column] = from[at + 1];
        }
    }
}

bool JpegTileEncoder::encodeStrip(std::span<const std::size_t> tiles) {
    // Nothing here may need unwinding: libjpeg's errors come back by longjmp.
    jpeg_compress_struct& compress = codec_->compress;
    const std::size_t stripWidth = tiles.size() * tileWidth_;
    // Set before the strip's first libjpeg call, so that an error in any of them returns here; the
    // abort leaves the compressor ready for another image.
    if (setjmp(codec_->errors.jump) != 0) {
        jpeg_abort_compress(&compress);
        return false;
    }
    compress.image_width = static_cast<JDIMENSION>(stripWidth);
    compress.image_height = static_cast<JDIMENSION>(mcuHeight_);
    compress.input_components = 3;
    compress.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&compress);
    jpeg_set_colorspace(&compress, JCS_YCbCr);
    jpeg_set_quality(&compress, quality_, TRUE);
    // The planes are already YCbCr at their own sizes, so libjpeg skips its colour conversion and
    // downsampling.
    compress.raw_data_in = TRUE;
    compress.dct_method = JDCT_IFAST;
    // Tables fitted to one strip would not decode segments kept from another; the standard ones do
    // for all.
    compress.optimize_coding = FALSE;
    // Counted in MCUs. A restart after every tile also resets the DC prediction, which is what
    // lets a segment be moved to another place.
    compress.restart_interval = static_cast<unsigned>(tileMcus_);
    compress.comp_info[0].h_samp_factor = 2;
    compress.comp_info[0].v_samp_factor = sampling_ == Sampling::yuv420 ? 2 : 1;
    for (int component = 1; component < 3; ++component) {
        compress.comp_info[component].h_samp_factor = 1;
        compress.comp_info[component].v_samp_factor = 1;
    }
    jpeg_start_compress(&compress, TRUE);
    JSAMPARRAY planes[3] = {codec_->rows[0].data(), codec_->rows[1].data(), codec_->rows[2].data()};
    // The rows keep the widest strip's stride; libjpeg reads this strip's width of each.
    jpeg_write_raw_data(&compress, planes, static_cast<JDIMENSION>(mcuHeight_));
    jpeg_finish_compress(&compress);
    return true;
}

bool JpegTileEncoder::splitStrip(std::span<const std::size_t> tiles) {
    const std::span<const uint8_t> jpeg{codec_->bytes};
    const std::size_t start = scanStart(jpeg);
    if (start == 0) {
        return false;
    }
    if (header_.empty()) {
        // Every strip's header is the same but for the frame's size, which becomes the image's.
        header_.assign(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(start));
        for (std::size_t at = 2; at + 9 <= header_.size();) {
            const std::size_t length = (std::size_t{header_[at + 2]} << 8) | header_[at + 3];
            if (header_[at + 1] >= 0xC0 && header_[at + 1] <= 0xC2) {  // the frame header
                // The frame header has its length at +2, precision at +4, height at +5 and width
                // at +7, both high byte first: 1080 is 0x0438 and is written as 04, 38.
                header_[at + 5] = static_cast<uint8_t>(height_ >> 8);
                header_[at + 6] = static_cast<uint8_t>(height_);
                header_[at + 7] = static_cast<uint8_t>(width_ >> 8);
                header_[at + 8] = static_cast<uint8_t>(width_);
                break;
            }
            at += 2 + length;
        }
    }
    // The entropy-coded data holds no 0xFF but before a stuffed zero, a restart marker or the
    // end of the image.
    std::size_t slot = 0;
    std::size_t begin = start;
    for (std::size_t at = start; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] != 0xFF || jpeg[at + 1] == 0x00) {
            continue;
        }
        const uint8_t marker = jpeg[at + 1];
        const bool restart = marker >= 0xD0 && marker <= 0xD7;
        // A marker beyond the strip's last tile is refused before tiles[slot] would be read out of
        // range.
        if ((!restart && marker != 0xD9) || slot == tiles.size()) {
            return false;
        }
        segments_[tiles[slot]].assign(jpeg.begin() + static_cast<std::ptrdiff_t>(begin),
                                      jpeg.begin() + static_cast<std::ptrdiff_t>(at));
        ++slot;
        begin = at + 2;
        ++at;
        if (!restart) {
            break;
        }
    }
    // Three tiles give two restart markers and the end of image, which closes the third, so slot
    // ends at 3; anything less is a failed strip.
    return slot == tiles.size();
}

}  // namespace av
