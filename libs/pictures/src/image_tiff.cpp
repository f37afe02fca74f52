// TIFF through libtiff's RGBA reader, which covers every photometric and compression that
// libtiff knows. Read from memory through client procedures; nothing is printed.
#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include "image_internal.hpp"

namespace pagefold::image_detail {

namespace {

// Read cursor over the caller's bytes; libtiff hands the address of one of these to every client
// procedure as its handle, so all of them share the same position.
struct TiffSource {
  const std::byte* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
};

// Copies from the cursor and advances it, returning fewer bytes than asked near the end and 0 once
// pos reaches or passes size.
tmsize_t read_proc(thandle_t handle, void* out, tmsize_t length) {
  auto* src = static_cast<TiffSource*>(handle);
  if (length <= 0 || src->pos >= src->size) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, static_cast<std::size_t>(n));
  src->pos += n;
  return static_cast<tmsize_t>(n);
}

// Writes store nothing and report 0 bytes, since the file is opened with mode "r".
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

// An offset whose sum with the base overflows returns -1 and leaves pos unchanged.
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = src->pos;
  else if (whence == SEEK_END)
    base = src->size;
  else if (whence != SEEK_SET)
    return static_cast<toff_t>(-1);
  std::uint64_t target = 0;
  if (__builtin_add_overflow(base, static_cast<std::uint64_t>(offset), &target)) return static_cast<toff_t>(-1);
  src->pos = target;  // past the end is allowed; reads there return nothing
  return target;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
// Reporting no mapping keeps libtiff reading through read_proc.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Drops every message; failures reach decode_tiff only through the return values it checks.
int quiet_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The deleters let each early return free the options and close the TIFF; tif is declared after
// options, so it is closed first.
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const noexcept { TIFFOpenOptionsFree(o); }
};
struct TiffDeleter {
  void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};

}  // namespace

DecodeResult decode_tiff(ByteSpan bytes, const DecodeLimits& limits) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return std::unexpected("libtiff could not start");
  // Clamps the allocation limit to tmsize_t's range so the signed cast below cannot turn negative.
  const std::uint64_t cap =
      std::min<std::uint64_t>(limits.max_alloc_bytes, static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()));
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(cap));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet_handler, nullptr);

  TiffSource src{bytes.data(), bytes.size(), 0};
  // "m": no memory mapping, every read goes through read_proc.
  std::unique_ptr<TIFF, TiffDeleter> tif(TIFFClientOpenExt("memory", "rm", &src, read_proc, write_proc, seek_proc,
                                                           close_proc, size_proc, map_proc, unmap_proc, options.get()));
  if (!tif) return std::unexpected("not a readable TIFF");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return std::unexpected("TIFF without dimensions");
  }
  // Checks size limits for the 4-byte RGBA output before anything is charged or allocated.
  if (auto why = limit_error(width, height, pixel_bytes(width, height, 4, 1), limits)) {
    return std::unexpected(std::move(*why));
  }
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message)) return std::unexpected("unsupported TIFF layout");

  // Charges width*height units of work before the raster is allocated and filled.
  if (!take_work(limits, std::uint64_t{width} * height)) return std::unexpected(kOverBudget);
  Image image = allocate_image(width, height, PixelLayout::Rgba, 8);
  // The reader fills 32-bit words (R in the low byte); the vector's storage is suitably aligned.
  auto* raster = reinterpret_cast<std::uint32_t*>(image.samples8.data());
  // Asks for top-left row order to match Image; the final 1 stops reading at the first error.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster, ORIENTATION_TOPLEFT, 1)) {
    return std::unexpected("damaged or truncated TIFF data");
  }
  auto& s = image.samples8;
  const std::size_t pixels = s.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = s.data() + i * 4;
    // On little-endian hosts each word's bytes already lie in R, G, B, A order, so only big-endian
    // hosts rearrange them.
    if constexpr (std::endian::native == std::endian::big) {
      std::uint32_t word = 0;
      std::memcpy(&word, p, 4);
      p[0] = static_cast<std::uint8_t>(TIFFGetR(word));
      p[1] = static_cast<std::uint8_t>(TIFFGetG(word));
      p[2] = static_cast<std::uint8_t>(TIFFGetB(word));
      p[3] = static_cast<std::uint8_t>(TIFFGetA(word));
    }
    // The RGBA reader premultiplies; Image alpha is straight.
    const unsigned a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
    } else if (a < 255) {
      // Rounds to nearest and caps at 255, e.g. p=64 with a=128 gives (64*255+64)/128 = 128.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
  drop_opaque_alpha(image);
  return image;
}

}  // namespace pagefold::image_detail
