// BMP, written here: 1, 4, 8, 16, 24 and 32 bits per pixel, RLE4 and RLE8, bit-field
// masks, top-down and bottom-up rows. Every read is bounds-checked.
#include <algorithm>
#include <bit>

#include "image_internal.hpp"
#include "image_work.hpp"
#include "pagefold/bytes.hpp"

namespace pagefold::image_detail {

namespace {

// Values of the header's compression field that this decoder knows. read_info refuses every other
// value, and for the 64-byte OS/2 header it also refuses anything above kRle4.
enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// One colour component of a packed 16- or 32-bit pixel: the bits under mask, shifted down by
// shift, then scaled from 0..max to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint64_t max = 0;  // largest value of the field; 0 for an absent channel

  std::uint8_t get(std::uint32_t pixel) const noexcept {
    if (max == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    // Rounds to the nearest value: a 5-bit field (max 31) holding 16 gives (16*255 + 15) / 31 =
    // 132, and 31 gives 255. The product fits 64 bits because max is below 2^32.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// A zero mask yields an absent channel that always reads as 0. A mask whose set bits are not
// contiguous yields nothing, which makes decode_uncompressed fail.
std::optional<Channel> make_channel(std::uint32_t mask) {
  Channel c;
  if (mask == 0) return c;
  c.mask = mask;
  c.shift = static_cast<unsigned>(std::countr_zero(mask));
  const std::uint32_t field = mask >> c.shift;
  // Shifted down, a contiguous run is 2^k - 1, so adding 1 carries through all of it: 0x03E0 gives
  // field 0x1F and 0x1F & 0x20 == 0, while 0x0500 gives 0b101 and 0b101 & 0b110 != 0.
  if ((field & (field + 1)) != 0) return std::nullopt;  // not one run of bits
  c.max = field;
  return c;
}

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Header facts the decoders need. Width and height are positive once read_info returns, masks hold
// red, green, blue and alpha in that order, and palette is filled only at 8 bits per pixel or
// fewer.
struct BmpInfo {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t masks[4] = {};
  bool alpha = false;
  std::vector<Rgb> palette;
  std::uint64_t data_offset = 0;
};

std::expected<BmpInfo, std::string> read_info(ByteSpan b) {
  BmpInfo info;
  // 18 bytes cover the 14-byte file header and the info header's size field, so the two bare
  // dereferences below cannot miss.
  if (b.size() < 18 || byte_at(b, 0) != 'B' || byte_at(b, 1) != 'M') return std::unexpected("not a BMP");
  info.data_offset = *read_le<std::uint32_t>(b, 10);
  const std::uint32_t header_size = *read_le<std::uint32_t>(b, 14);
  // Once the whole declared info header is present, every field that the branches below read with
  // a bare dereference lies inside it.
  if (!fits(b, 14, header_size)) return std::unexpected("truncated BMP header");
  std::uint64_t palette_at = 14 + std::uint64_t{header_size};
  std::uint32_t colours_used = 0;
  // The 12-byte core header has 16-bit unsigned sizes, no compression field and 3-byte palette
  // entries. Zero sizes from it are caught after the branches.
  const bool core = header_size == 12;
  if (core) {
    info.width = *read_le<std::uint16_t>(b, 18);
    info.height = *read_le<std::uint16_t>(b, 20);
    info.bpp = *read_le<std::uint16_t>(b, 24);
  } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 64 || header_size == 108 ||
             header_size == 124) {
    const auto w = static_cast<std::int32_t>(*read_le<std::uint32_t>(b, 18));
    const auto h = static_cast<std::int32_t>(*read_le<std::uint32_t>(b, 22));
    // A negative height marks top-down rows: -100 gives height 100 with top_down set. INT32_MIN
    // and zero sizes are refused outright.
    if (w <= 0 || h == 0 || h == INT32_MIN) return std::unexpected("BMP of no size");
    info.width = static_cast<std::uint64_t>(w);
    info.top_down = h < 0;
    info.height = static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h);
    info.bpp = *read_le<std::uint16_t>(b, 28);
    info.compression = *read_le<std::uint32_t>(b, 30);
    colours_used = *read_le<std::uint32_t>(b, 46);
    // The OS/2 header of 64 bytes gives 3 and 4 other meanings (Huffman, RLE24).
    if (header_size == 64 && info.compression > kRle4) return std::unexpected("unsupported OS/2 BMP compression");
    if (info.compression == kBitfields || info.compression == kAlphaBitfields) {
      // Headers of 56 bytes or more, and the alpha bit-field compression, carry a fourth (alpha)
      // mask. The masks sit at file offset 54, just past a 40-byte header or inside a longer one.
      const unsigned count = info.compression == kAlphaBitfields || header_size >= 56 ? 4 : 3;
      std::uint64_t at = 54;
      if (header_size == 40) {
        palette_at += 4 * count;  // the masks follow the header
      }
      for (unsigned i = 0; i < count; ++i) {
        const auto m = read_le<std::uint32_t>(b, at + 4 * i);
        // read_le yields nothing past the end of the bytes.
        if (!m) return std::unexpected("truncated BMP masks");
        info.masks[i] = *m;
      }
    }
  } else {
    return std::unexpected("unsupported BMP header");
  }
  if (info.width == 0 || info.height == 0) return std::unexpected("BMP of no size");

  switch (info.compression) {
    case kRgb:
      if (info.bpp != 1 && info.bpp != 4 && info.bpp != 8 && info.bpp != 16 && info.bpp != 24 && info.bpp != 32) {
        return std::unexpected("unsupported BMP bit count");
      }
      // Uncompressed 16 and 32 bits use fixed 5-5-5 and 8-8-8 layouts with no alpha.
      if (info.bpp == 16) {
        info.masks[0] = 0x7C00;
        info.masks[1] = 0x03E0;
        info.masks[2] = 0x001F;
      } else if (info.bpp == 32) {
        info.masks[0] = 0x00FF0000;
        info.masks[1] = 0x0000FF00;
        info.masks[2] = 0x000000FF;
      }
      info.masks[3] = 0;  // the fourth byte of plain 32-bit BMPs is unused
      break;
    case kRle8:
    case kRle4:
      // RLE8 pairs only with 8 bits and RLE4 only with 4. Run-length data must be bottom-up
      // because RleRows::finish flips every row.
      if (info.bpp != (info.compression == kRle8 ? 8u : 4u)) return std::unexpected("BMP RLE with wrong bit count");
      if (info.top_down) return std::unexpected("top-down BMP cannot be run-length encoded");
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (info.bpp != 16 && info.bpp != 32) return std::unexpected("BMP bit fields need 16 or 32 bits");
      break;
    default: return std::unexpected("unsupported BMP compression");
  }
  // Alpha, and with it a fourth output channel, comes only from a non-zero alpha mask on a 16- or
  // 32-bit picture.
  info.alpha = info.bpp >= 16 && info.masks[3] != 0;

  if (info.bpp <= 8) {
    // Entries are blue, green, red, plus a fourth byte except in the core header.
    const unsigned entry = core ? 3 : 4;
    std::uint64_t count = std::uint64_t{1} << info.bpp;
    if (colours_used != 0 && colours_used < count) count = colours_used;
    // Some writers leave colours_used 0 with a shorter table: the pixel data bounds it.
    if (info.data_offset > palette_at) count = std::min<std::uint64_t>(count, (info.data_offset - palette_at) / entry);
    // Data that starts less than one entry past the palette leaves count 0, which is refused like
    // a short table.
    if (count == 0 || !fits(b, palette_at, count * entry)) return std::unexpected("truncated BMP palette");
    info.palette.resize(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = palette_at + i * entry;
      info.palette[i] = {byte_at(b, at + 2), byte_at(b, at + 1), byte_at(b, at)};
    }
  }
  // Pixel data must start inside the bytes. How much of it there is gets checked later, separately
  // for each kind of data.
  if (info.data_offset >= b.size()) return std::unexpected("BMP without pixel data");
  return info;
}

// A view of the output buffer that places file rows on picture rows; pixels holds width * height *
// channels samples.
struct Canvas {
  std::uint8_t* pixels;
  std::uint64_t width;
  std::uint64_t height;
  unsigned channels;
  bool top_down;

  // File row r (0 first in the file) to the picture's row.
  std::uint8_t* row(std::uint64_t r) const noexcept {
    // Bottom-up files store the last picture row first: with height 10, file row 0 lands on row 9.
    const std::uint64_t y = top_down ? r : height - 1 - r;
    return pixels + y * width * channels;
  }
};

// An index past the palette reads as black instead of reading outside the table.
Rgb palette_colour(const std::vector<Rgb>& palette, unsigned index) noexcept {
  return index < palette.size() ? palette[index] : Rgb{};
}

// The bytes that uncompressed pixel data needs; checked before the canvas is allocated.
bool holds_uncompressed_data(ByteSpan b, const BmpInfo& info) {
  // Rows are padded to 4 bytes but the last row need not be. For example, 5 pixels at 24 bits are
  // 120 bits, giving a stride of 16 bytes and a last row of 15, so 3 rows need 16*2 + 15 = 47
  // bytes.
  const std::uint64_t row_bits = info.width * info.bpp;
  const std::uint64_t stride = (row_bits + 31) / 32 * 4;
  const std::uint64_t last_row = (row_bits + 7) / 8;
  return fits(b, info.data_offset, stride * (info.height - 1) + last_row);
}

// Relies on holds_uncompressed_data having passed, since it reads without bounds checks. It
// returns false only for a bit-field mask that is not one run of bits.
bool decode_uncompressed(ByteSpan b, const BmpInfo& info, const Canvas& canvas) {
  const std::uint64_t row_bits = info.width * info.bpp;
  const std::uint64_t stride = (row_bits + 31) / 32 * 4;
  Channel ch[4];
  // Only the packed formats need channels, and each mask is checked before any pixel is written.
  if (info.bpp == 16 || info.bpp == 32) {
    for (unsigned i = 0; i < 4; ++i) {
      auto c = make_channel(info.masks[i]);
      if (!c) return false;
      ch[i] = *c;
    }
  }
  const unsigned n = canvas.channels;
  for (std::uint64_t r = 0; r < info.height; ++r) {
    // Each file row starts a whole stride after the previous one.
    const std::byte* src = b.data() + info.data_offset + r * stride;
    std::uint8_t* out = canvas.row(r);
    for (std::uint64_t x = 0; x < info.width; ++x, out += n) {
      switch (info.bpp) {
        case 1:
        case 4:
        case 8: {
          const std::uint64_t bit = x * info.bpp;
          const unsigned byte = std::to_integer<unsigned>(src[bit / 8]);
          // Pixels are packed from the high bits down. At 4 bits, x = 3 is bit 12, the low nibble
          // of byte 1; at 1 bit, x = 0 is bit 7 of byte 0.
          const unsigned index = (byte >> (8 - info.bpp - bit % 8)) & ((1u << info.bpp) - 1);
          const Rgb c = palette_colour(info.palette, index);
          out[0] = c.r;
          out[1] = c.g;
          out[2] = c.b;
          break;
        }
        case 24: {
          const std::byte* p = src + x * 3;
          // 24-bit pixels are stored blue, green, red.
          out[0] = std::to_integer<std::uint8_t>(p[2]);
          out[1] = std::to_integer<std::uint8_t>(p[1]);
          out[2] = std::to_integer<std::uint8_t>(p[0]);
          break;
        }
        default: {
          // 16- and 32-bit pixels are little-endian words split by the masks. Alpha is written
          // only when the canvas has a fourth channel.
          const std::uint32_t px =
              info.bpp == 16 ? load_le<std::uint16_t>(src + x * 2) : load_le<std::uint32_t>(src + x * 4);
          out[0] = ch[0].get(px);
          out[1] = ch[1].get(px);
          out[2] = ch[2].get(px);
          if (n == 4) out[3] = ch[3].get(px);
          break;
        }
      }
    }
  }
  return true;
}

// Run-length data draws each file row from left to right only (runs, literals and moves
// all advance x; a row is never revisited), and leaves every pixel it does not reach in
// palette entry 0. So a row is kept from its first drawn pixel to its last, and rows it
// never reaches are not kept at all: the work follows the codes, not the declared size.
class RleRows {
 public:
  // Holds references to the header and the meter, so it must not outlive decode_rle's arguments.
  RleRows(const BmpInfo& info, WorkMeter& meter) : info_(info), meter_(meter) {}

  // `count` pixels from (x, y) on, the i-th of colour index(i); what lies outside the picture
  // is skipped. False when the budget runs out.
  template <class IndexOf>
  bool draw(std::uint64_t x, std::uint64_t y, std::uint64_t count, IndexOf index_of) {
    // A start below the picture or at or past its width draws nothing. A run crossing the right
    // edge is cut at width.
    if (y >= info_.height || x >= info_.width) return true;
    const std::uint64_t visible = std::min(count, info_.width - x);
    // Rows are made in rising file order, so only the last row can be the one being continued.
    SparseRow* row = rows_.empty() || rows_.back().y != y ? nullptr : &rows_.back();
    // A jump within the row leaves a gap from the row's current end, filled with entry 0: a row
    // drawn over 0..4 and then moved to x = 10 gains 6 background pixels. x never falls below that
    // end, because it advances by at least each run's visible part.
    const std::uint64_t gap = row ? x - row->x1(3) : 0;
    // The whole cost, including a new row's share, is taken before the samples grow, so memory
    // only follows what the budget has paid for.
    if (!meter_.take((gap + visible) * work::kRlePixel + work::kRleRun + (row ? 0 : work::kRleRow))) return false;
    if (!row) {
      row = &rows_.emplace_back();
      row->y = static_cast<std::uint32_t>(y);
      row->x0 = static_cast<std::uint32_t>(x);
    }
    const Rgb background = palette_colour(info_.palette, 0);
    std::size_t at = row->samples.size();
    row->samples.resize(at + static_cast<std::size_t>(gap + visible) * 3);
    std::uint8_t* out = row->samples.data() + at;
    for (std::uint64_t i = 0; i < gap; ++i, out += 3) {
      out[0] = background.r;
      out[1] = background.g;
      out[2] = background.b;
    }
    for (std::uint64_t i = 0; i < visible; ++i, out += 3) {
      const Rgb c = palette_colour(info_.palette, index_of(i));
      out[0] = c.r;
      out[1] = c.g;
      out[2] = c.b;
    }
    return true;
  }

  // The picture: file rows run bottom to top.
  SparseImage finish() && {
    SparseImage out;
    out.width = static_cast<std::uint32_t>(info_.width);
    out.height = static_cast<std::uint32_t>(info_.height);
    out.layout = PixelLayout::Rgb;
    // Pixels that no code reached take palette entry 0, matching the gaps drawn inside rows.
    const Rgb background = palette_colour(info_.palette, 0);
    out.fill[0] = background.r;
    out.fill[1] = background.g;
    out.fill[2] = background.b;
    for (auto& row : rows_) row.y = static_cast<std::uint32_t>(info_.height - 1 - row.y);
    std::reverse(rows_.begin(), rows_.end());
    out.rows = std::move(rows_);
    return out;
  }

 private:
  const BmpInfo& info_;
  WorkMeter& meter_;
  std::vector<SparseRow> rows_;  // in file order
};

// Reads two-byte codes from data_offset until the last row is passed or an end-of-picture code
// arrives. A non-zero count is a run; a zero count is an escape chosen by value.
std::expected<SparseImage, std::string> decode_rle(ByteSpan b, const BmpInfo& info, WorkMeter& meter) {
  const bool rle8 = info.compression == kRle8;
  RleRows rows(info, meter);
  std::uint64_t x = 0;
  std::uint64_t y = 0;  // file row, bottom row first
  std::uint64_t pos = info.data_offset;
  const auto damaged = [] { return std::unexpected(std::string("damaged or truncated BMP data")); };
  while (y < info.height) {
    if (!fits(b, pos, 2)) {
      // Data that stops on the last row ends the picture as it stands; stopping on any earlier row
      // is damage.
      if (y + 1 >= info.height) break;  // tolerate a missing end marker on the last row
      return damaged();
    }
    const unsigned count = byte_at(b, pos);
    const unsigned value = byte_at(b, pos + 1);
    pos += 2;
    if (count > 0) {
      if (!rows.draw(x, y, count,
                     [&](std::uint64_t i) { return rle8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F); })) {
        return std::unexpected(kOverBudget);
      }
      x += count;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // move right and up
      if (!fits(b, pos, 2)) return damaged();
      x += byte_at(b, pos);
      // File rows run bottom first, so adding to y moves up the picture. A move past the top ends
      // the loop.
      y += byte_at(b, pos + 1);
      pos += 2;
    } else {  // `value` literal pixels, padded to a 16-bit boundary
      // Escape values 3 to 255 are literals. RLE4 packs two per byte, so 5 pixels need 3 bytes.
      const std::uint64_t bytes = rle8 ? value : (value + 1) / 2;
      if (!fits(b, pos, bytes)) return damaged();
      const std::uint64_t at = pos;
      if (!rows.draw(x, y, value, [&](std::uint64_t i) {
            const unsigned byte = byte_at(b, at + (rle8 ? i : i / 2));
            return rle8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F);
          })) {
        return std::unexpected(kOverBudget);
      }
      x += value;
      // Rounds up to an even count: 3 bytes advance pos by 4.
      pos += (bytes + 1) & ~std::uint64_t{1};
    }
  }
  return std::move(rows).finish();
}

}  // namespace

// The order matters. The call is charged, the header parsed and the size limits checked before
// anything large is allocated. Run-length data then goes to the sparse decoder; other data is
// checked for length and charged for every pixel before the image is allocated and filled.
std::expected<std::variant<Image, SparseImage>, std::string> decode_bmp_any(ByteSpan bytes,
                                                                            const DecodeLimits& limits) {
  WorkMeter meter(limits);
  if (!meter.take(work::kBmpCall)) return std::unexpected(kOverBudget);
  auto info = read_info(bytes);
  if (!info) return std::unexpected(std::move(info.error()));
  const unsigned channels = info->alpha ? 4 : 3;
  // pixel_bytes yields nothing when the size overflows 64 bits, which limit_error treats as too
  // large.
  if (auto why = limit_error(info->width, info->height, pixel_bytes(info->width, info->height, channels, 1), limits)) {
    return std::unexpected(std::move(*why));
  }
  if (info->compression == kRle8 || info->compression == kRle4) {
    // Every declared row is paid for up front, whether or not the codes ever reach it.
    if (!meter.take(work::times(info->height, work::kRleScreenRow))) return std::unexpected(kOverBudget);
    auto sparse = decode_rle(bytes, *info, meter);
    if (!sparse) return std::unexpected(std::move(sparse.error()));
    return std::move(*sparse);
  }
  if (!holds_uncompressed_data(bytes, *info)) return std::unexpected("damaged or truncated BMP data");
  const std::uint64_t pixel_work = info->bpp <= 8    ? work::kBmpPalettePixel
                                   : info->bpp == 24 ? work::kBmpRgbPixel
                                   : info->alpha     ? work::kBmpAlphaMaskPixel
                                                     : work::kBmpMaskPixel;
  // Charged in full before allocate_image, so a refused budget allocates nothing.
  if (!meter.take(info->width * info->height * pixel_work + info->height * work::kBmpRow)) {
    return std::unexpected(kOverBudget);
  }
  Image image = allocate_image(static_cast<std::uint32_t>(info->width), static_cast<std::uint32_t>(info->height),
                               info->alpha ? PixelLayout::Rgba : PixelLayout::Rgb, 8);
  // The canvas writes into the image's zeroed sample buffer.
  const Canvas canvas{image.samples8.data(), info->width, info->height, channels, info->top_down};
  if (!decode_uncompressed(bytes, *info, canvas)) return std::unexpected("damaged or truncated BMP data");
  if (info->alpha) {
    // Many writers declare an alpha mask and leave it 0 everywhere: that picture is opaque.
    auto& s = image.samples8;
    bool all_zero = true;
    // Scans the alpha samples, every fourth byte from index 3, and stops at the first non-zero
    // one.
    for (std::size_t i = 3; i < s.size() && all_zero; i += 4) all_zero = s[i] == 0;
    if (all_zero) {
      for (std::size_t i = 3; i < s.size(); i += 4) s[i] = 255;
    }
    // Turns the image into RGB when every alpha is 255, whether that was set just above or read
    // from the file.
    drop_opaque_alpha(image);
  }
  return image;
}

// Returns a dense image in every case. A sparse run-length result is first charged per output
// byte, through a new meter on the same limits, before densify allocates it.
DecodeResult decode_bmp(ByteSpan bytes, const DecodeLimits& limits) {
  auto any = decode_bmp_any(bytes, limits);
  if (!any) return std::unexpected(std::move(any.error()));
  if (auto* sparse = std::get_if<SparseImage>(&*any)) {
    WorkMeter meter(limits);
    if (!meter.take(std::uint64_t{sparse->width} * sparse->height * sparse->channels() * work::kDensifyByte)) {
      return std::unexpected(kOverBudget);
    }
    return densify(*sparse);
  }
  return std::move(std::get<Image>(*any));
}

}  // namespace pagefold::image_detail
