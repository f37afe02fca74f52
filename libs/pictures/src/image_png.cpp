// PNG through libpng. libpng reports errors by longjmp: every libpng call is made from a
// small function that holds no object with a destructor, so a jump skips no C++ cleanup.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "image_internal.hpp"
#include "image_work.hpp"

namespace pagefold::image_detail {

namespace {

// PNG stores 16-bit samples big-endian, so on a little-endian host png_set_swap is requested when
// reading and when writing, and samples16 then holds native values.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr unsigned kMaxDeflateRatio = 1032;

// libpng requires that its error handler never return: png_longjmp goes back to the setjmp of
// whichever of read_png_header, read_png_rows or write_png is running, which then returns false.
// The message is dropped because each caller reports its own text.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// A read cursor over the caller's bytes; pos never passes size, since read_from_memory checks
// before it advances.
struct PngSource {
  const std::byte* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // Because pos never exceeds size, the subtraction cannot wrap. A request longer than what is
  // left raises a libpng error, so a truncated file ends as a false return, not an over-read.
  if (length > src->size - src->pos) png_error(png, "truncated");
  // Returning here keeps an empty span's data pointer, which may be null, away from memcpy.
  if (length == 0) return;
  std::memcpy(out, src->data + src->pos, length);
  src->pos += length;
}

// Owns the read and info structs. It lives in decode_png, outside every setjmp function, so its
// destructor runs on every return. Copying is deleted so the structs are destroyed only once.
struct PngReadHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReadHandle() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png) info = png_create_info_struct(png);
  }
  ~PngReadHandle() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
  PngReadHandle(const PngReadHandle&) = delete;
  PngReadHandle& operator=(const PngReadHandle&) = delete;
};

// width through row_bytes describe rows after the requested expansions. The file_ fields, palette
// and colour_key describe the data as stored and feed the work estimate.
struct PngShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;
  int bit_depth = 0;
  int passes = 1;
  std::size_t row_bytes = 0;
  unsigned file_bits_per_pixel = 0;  // as stored, before any expansion
  bool colour_key = false;           // a grey or RGB value made transparent, expanded to alpha
  bool palette = false;
  int file_bit_depth = 8;
};

// Ancillary chunks nothing here uses; skipping them also skips their decompression.
constexpr png_byte kIgnoredChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
                                       'i', 'C', 'C', 'P', '\0', 's', 'P', 'L', 'T', '\0', 'e', 'X', 'I', 'f', '\0'};

// Reads the chunks up to the image data and asks for expansions so that rows come out as grey,
// grey-alpha, RGB or RGBA at 8 or 16 bits. It then records both the stored and the expanded shape.
bool read_png_header(png_structp png, png_infop info, PngSource* src, const DecodeLimits* limits, PngShape* shape) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, src, read_from_memory);
  // PNG dimensions cannot exceed 0x7FFFFFFF, so larger configured limits are clamped to it; libpng
  // then fails on any IHDR over the limits.
  png_set_user_limits(png, limits->max_width > 0x7FFFFFFFu ? 0x7FFFFFFFu : limits->max_width,
                      limits->max_height > 0x7FFFFFFFu ? 0x7FFFFFFFu : limits->max_height);
  // Each entry is four letters and a NUL, so the 30 bytes name 6 chunks.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, sizeof kIgnoredChunks / 5);
  png_read_info(png, info);
  const int color_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Measured before any transformation: a 4-bit palette file gives 1 × 4 = 4 bits, and 16-bit RGB
  // gives 3 × 16 = 48.
  shape->file_bits_per_pixel = static_cast<unsigned>(png_get_channels(png, info)) * static_cast<unsigned>(depth);
  shape->palette = color_type == PNG_COLOR_TYPE_PALETTE;
  shape->file_bit_depth = depth;
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    // For a palette, tRNS only adds alpha to palette entries; only grey and RGB compare every
    // pixel against a key.
    shape->colour_key = color_type != PNG_COLOR_TYPE_PALETTE;
  }
  if (depth == 16 && kLittleEndian) png_set_swap(png);
  // Returns 7 for an Adam7 file and 1 otherwise; read_png_rows makes that many sweeps.
  shape->passes = png_set_interlace_handling(png);
  // After this call the getters report the transformed rows, which the shape fields and the
  // row-size check depend on.
  png_read_update_info(png, info);
  shape->width = png_get_image_width(png, info);
  shape->height = png_get_image_height(png, info);
  shape->color_type = png_get_color_type(png, info);
  shape->bit_depth = png_get_bit_depth(png, info);
  shape->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_png_rows(png_structp png, std::uint8_t* pixels, std::size_t stride, const PngShape* shape) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < shape->passes; ++pass) {
    // With interlace handling, libpng expects every row in every pass and updates each row in
    // place, so each sweep reuses the same row addresses.
    for (std::uint32_t y = 0; y < shape->height; ++y) png_read_row(png, pixels + y * stride, nullptr);
  }
  return true;
}

}  // namespace

// The order matters: a fixed charge, then the header, shape checks, limits, a data-size
// plausibility check and the full work charge. Only after all of these is the canvas allocated and
// the rows read.
DecodeResult decode_png(ByteSpan bytes, const DecodeLimits& limits) {
  WorkMeter meter(limits);
  if (!meter.take(work::kPngCall)) return std::unexpected(kOverBudget);
  PngReadHandle h;
  if (!h.png || !h.info) return std::unexpected("libpng could not start");
  PngSource src{bytes.data(), bytes.size(), 0};
  PngShape shape;
  if (!read_png_header(h.png, h.info, &src, &limits, &shape)) return std::unexpected("not a readable PNG");

  PixelLayout layout;
  switch (shape.color_type) {
    case PNG_COLOR_TYPE_GRAY: layout = PixelLayout::Gray; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: layout = PixelLayout::GrayAlpha; break;
    case PNG_COLOR_TYPE_RGB: layout = PixelLayout::Rgb; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: layout = PixelLayout::Rgba; break;
    default: return std::unexpected("unexpected PNG colour type");
  }
  if (shape.bit_depth != 8 && shape.bit_depth != 16) return std::unexpected("unexpected PNG bit depth");
  // The header expansions leave depths of 8 or 16 only, so this is 1 or 2.
  const unsigned sample_bytes = static_cast<unsigned>(shape.bit_depth) / 8;
  // The layout's numeric value serves as channels per pixel here and in stride.
  const auto out_bytes = pixel_bytes(shape.width, shape.height, static_cast<unsigned>(layout), sample_bytes);
  const std::size_t stride = static_cast<std::size_t>(shape.width) * static_cast<unsigned>(layout) * sample_bytes;
  // png_read_row writes row_bytes per row, so a mismatch would let rows overrun their place in the
  // canvas. For example, 10 RGB pixels at 16 bits give a stride of 60.
  if (out_bytes && shape.row_bytes != stride) return std::unexpected("unexpected PNG row size");
  // libpng keeps two rows of its own beside the picture.
  std::optional<std::uint64_t> alloc;
  // When the size is unknown or the stride is huge, alloc stays empty and limit_error decides
  // without an allocation figure.
  if (out_bytes && stride < (std::uint64_t{1} << 40)) alloc = *out_bytes + 2 * (std::uint64_t{stride} + 64);
  if (auto why = limit_error(shape.width, shape.height, alloc, limits)) return std::unexpected(std::move(*why));
  // Deflate turns one byte into at most 1032, and libpng fails when the image data runs out
  // before the last row: a file too short to hold its pixels fails now, before the canvas.
  __extension__ typedef unsigned __int128 Wide;
  // Up to 2^31 × 2^31 × 64 bits does not fit in 64 bits, hence the 128-bit type. With 1000×1000
  // 8-bit RGB, stored_bytes is 3,000,000: a 2906-byte file allows only 2,998,992 and is refused,
  // while 2907 bytes allows 3,000,024 and passes.
  const Wide stored_bytes = Wide{shape.width} * shape.height * shape.file_bits_per_pixel / 8;
  if (stored_bytes > Wide{bytes.size()} * kMaxDeflateRatio) return std::unexpected("too little PNG data for its size");
  const bool interlaced = shape.passes > 1;
  const std::uint64_t pixel_count = std::uint64_t{shape.width} * shape.height;
  const std::uint64_t rows = shape.height;
  // Rows of one- and two-byte pixels are unfiltered without the vector code libpng has for
  // three and four (one-byte pixels are placed by the passes the cheaper); pixels below a
  // byte are unpacked, palette indices looked up, colour keys compared.
  const unsigned pixel_bytes_stored = (shape.file_bits_per_pixel + 7) / 8;
  const std::uint64_t stored_byte = work::kPngStoredByte + (pixel_bytes_stored == 1   ? work::kPngOneBytePixelByte
                                                            : pixel_bytes_stored == 2 ? work::kPngTwoBytePixelByte
                                                                                      : 0);
  const std::uint64_t placed =
      pixel_bytes_stored == 1 ? work::kPngInterlacedPixel - work::kPngOneBytePixelByte : work::kPngInterlacedPixel;
  // An 8-bit palette file, not interlaced, pays kPngPalettePixel alone. At 4 bits it also pays
  // kPngUnpackedPixel.
  const std::uint64_t pixel = (interlaced ? placed : 0) + (shape.file_bit_depth < 8 ? work::kPngUnpackedPixel : 0) +
                              (shape.palette ? work::kPngPalettePixel : 0) +
                              (shape.colour_key ? work::kPngKeyPixel : 0);
  // The whole decode is charged before the canvas exists, so an image over budget never allocates
  // its pixels.
  if (!meter.take(work::plus(work::plus(work::plus(work::times(static_cast<std::uint64_t>(stored_bytes), stored_byte),
                                                   work::times(*out_bytes, work::kPngByte)),
                                        work::times(pixel_count, pixel)),
                             work::times(rows, interlaced ? work::kPngInterlacedRow : work::kPngRow)))) {
    return std::unexpected(kOverBudget);
  }

  Image image = allocate_image(shape.width, shape.height, layout, static_cast<std::uint8_t>(shape.bit_depth));
  // 16-bit rows are written bytewise; the swap requested in the header makes each sample native.
  auto* pixels =
      shape.bit_depth == 16 ? reinterpret_cast<std::uint8_t*>(image.samples16.data()) : image.samples8.data();
  // A jump partway through leaves the image partly filled, and it is discarded with the error.
  if (!read_png_rows(h.png, pixels, stride, &shape)) return std::unexpected("damaged or truncated PNG data");
  return image;
}

namespace {

struct PngSink {
  std::vector<std::byte>* out = nullptr;
};

// An exception must not unwind through libpng's C frames, so it is caught here. The flag defers
// png_error until the handler has finished, keeping the longjmp out of the catch block.
void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->out->insert(sink->out->end(), reinterpret_cast<const std::byte*>(data),
                      reinterpret_cast<const std::byte*>(data) + length);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

void flush_memory(png_structp) {}

struct PngWriteHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriteHandle() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png) info = png_create_info_struct(png);
  }
  ~PngWriteHandle() { png_destroy_write_struct(&png, info ? &info : nullptr); }
  PngWriteHandle(const PngWriteHandle&) = delete;
  PngWriteHandle& operator=(const PngWriteHandle&) = delete;
};

// Writes one non-interlaced image with default compression and filtering, row by row in order. Any
// libpng error, including a failed append in write_to_memory, returns false.
bool write_png(png_structp png, png_infop info, PngSink* sink, const Image* image, int color_type,
               const std::uint8_t* pixels, std::size_t stride) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, write_to_memory, flush_memory);
  png_set_IHDR(png, info, image->width, image->height, image->bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Set after png_write_info, so it applies only to the rows, turning native 16-bit samples into
  // big-endian ones.
  if (image->bit_depth == 16 && kLittleEndian) png_set_swap(png);
  for (std::uint32_t y = 0; y < image->height; ++y) png_write_row(png, pixels + y * stride);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

}  // namespace pagefold::image_detail

namespace pagefold {

std::expected<std::vector<std::byte>, std::string> encode_png(const Image& image) {
  using namespace image_detail;
  int color_type = 0;
  switch (image.layout) {
    case PixelLayout::Gray: color_type = PNG_COLOR_TYPE_GRAY; break;
    case PixelLayout::GrayAlpha: color_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case PixelLayout::Rgb: color_type = PNG_COLOR_TYPE_RGB; break;
    case PixelLayout::Rgba: color_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
  }
  const unsigned sample_bytes = image.bit_depth == 16 ? 2 : 1;
  // With a sample size of 1 this counts samples, matching the element count of whichever buffer
  // the depth selects.
  const auto total = pixel_bytes(image.width, image.height, image.channels(), 1);
  const std::size_t have = image.bit_depth == 16 ? image.samples16.size() : image.samples8.size();
  if ((image.bit_depth != 8 && image.bit_depth != 16) || image.width == 0 || image.height == 0 || !total ||
      *total != have || image.width > 0x7FFFFFFFu || image.height > 0x7FFFFFFFu) {
    return std::unexpected("not an image that PNG can hold");
  }
  std::vector<std::byte> out;
  try {
    // Reserves half the raw size plus 1024, so 100×100 8-bit RGBA reserves 21,024. write_to_memory
    // grows the buffer past that if needed.
    out.reserve(static_cast<std::size_t>(*total) * sample_bytes / 2 + 1024);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory while encoding PNG");
  }
  PngWriteHandle h;
  if (!h.png || !h.info) return std::unexpected("libpng could not start");
  PngSink sink{&out};
  const auto* pixels =
      image.bit_depth == 16 ? reinterpret_cast<const std::uint8_t*>(image.samples16.data()) : image.samples8.data();
  const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels() * sample_bytes;
  if (!write_png(h.png, h.info, &sink, &image, color_type, pixels, stride)) {
    return std::unexpected("PNG encoding failed");
  }
  return out;
}

}  // namespace pagefold
