// GIF through giflib's record-level API: only the first frame is read, straight onto the
// canvas, so an animation's later frames cost nothing.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "image_internal.hpp"
#include "image_work.hpp"

namespace pagefold::image_detail {

namespace {

// The bytes giflib reads from and how far it has got; read_from_memory reaches this through
// UserData.
struct GifSource {
  const std::byte* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

// Copies at most what is left, so pos never passes size. Returns the number of bytes copied, which
// is 0 at the end or for a non-positive length.
int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(length), src->size - src->pos);
  if (n == 0) return 0;
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// Lets GifHandle close the file on every return path; the close's error code is dropped.
struct GifCloser {
  void operator()(GifFileType* gif) const noexcept {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Skips the rest of an extension's sub-blocks.
bool skip_extension_blocks(GifFileType* gif, GifByteType* block) {
  // giflib sets block to null after the last sub-block, which ends the loop.
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

}  // namespace

// Walks the records up to the first image descriptor, keeping the transparent index from the
// latest graphic control extension before it. It then decodes only that frame's lines onto a
// sparse canvas of the screen's size.
std::expected<SparseImage, std::string> decode_gif_sparse(ByteSpan bytes, const DecodeLimits& limits) {
  WorkMeter meter(limits);
  if (!meter.take(work::kGifCall)) return std::unexpected(kOverBudget);
  GifSource src{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifHandle gif(DGifOpen(&src, read_from_memory, &error));
  if (!gif) return std::unexpected("not a readable GIF");

  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::unexpected("damaged or truncated GIF");
    // A file that ends before any frame has nothing to show.
    if (record == TERMINATE_RECORD_TYPE) return std::unexpected("the GIF holds no picture");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::unexpected("damaged GIF extension");
      // Graphic control: its block is size, flags, delay (2 bytes), transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        // Bit 0 of the flags says whether the index is used: a block 04 01 00 00 07 makes index 7
        // transparent. A later control block with the bit clear turns transparency off again.
        transparent = (block[1] & 0x01) ? block[4] : -1;
      }
      if (!skip_extension_blocks(gif.get(), block)) return std::unexpected("damaged GIF extension");
      continue;
    }
    // Any other record type is read past on the next turn of the loop.
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected("damaged GIF frame header");

  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    return std::unexpected("the GIF frame has no pixels");
  }
  // A frame's own colour table wins over the screen's.
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr) return std::unexpected("the GIF has no colour table");

  // A screen of size 0 is taken as the frame's extent.
  const auto frame_right = static_cast<std::uint64_t>(frame.Left) + static_cast<std::uint64_t>(frame.Width);
  const auto frame_bottom = static_cast<std::uint64_t>(frame.Top) + static_cast<std::uint64_t>(frame.Height);
  // With SWidth 0, a frame at Left 10 that is 20 wide gives a canvas 30 wide.
  const std::uint64_t canvas_w = gif->SWidth > 0 ? static_cast<std::uint64_t>(gif->SWidth) : frame_right;
  const std::uint64_t canvas_h = gif->SHeight > 0 ? static_cast<std::uint64_t>(gif->SHeight) : frame_bottom;
  auto alloc = pixel_bytes(canvas_w, canvas_h, 4, 1);
  // The estimate adds the frame.Width-byte line buffer to 4 bytes per canvas pixel. An overflowed
  // estimate stays empty, and limit_error refuses it.
  if (alloc) *alloc += static_cast<std::uint64_t>(frame.Width);
  if (auto why = limit_error(canvas_w, canvas_h, alloc, limits)) return std::unexpected(std::move(*why));

  // The frame may reach past the canvas and is clipped there, but decoding it still costs
  // time for each of its pixels: it keeps the same limits as a picture of its own.
  if (auto why = limit_error(
          static_cast<std::uint64_t>(frame.Width), static_cast<std::uint64_t>(frame.Height),
          pixel_bytes(static_cast<std::uint64_t>(frame.Width), static_cast<std::uint64_t>(frame.Height), 1, 1),
          limits)) {
    return std::unexpected(std::move(*why));
  }

  if (!meter.take(work::times(canvas_h, work::kGifScreenRow))) return std::unexpected(kOverBudget);

  // Only the frame is drawn: rows and columns of the screen outside it stay transparent
  // and are not kept, so a tiny frame on the largest screen costs only its own pixels.
  SparseImage out;
  out.width = static_cast<std::uint32_t>(canvas_w);
  out.height = static_cast<std::uint32_t>(canvas_h);
  out.layout = PixelLayout::Rgba;
  const std::uint64_t left = static_cast<std::uint64_t>(frame.Left);
  // The frame's columns inside the screen: canvas 100, Left 90, Width 30 gives 10. A frame
  // starting at or past the right edge gives 0 and keeps no rows.
  const std::uint64_t visible = left < canvas_w ? std::min<std::uint64_t>(frame.Width, canvas_w - left) : 0;
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  bool opaque = true;

  // Rows below the screen are decoded but not kept. Transparent pixels keep the zeros of the fresh
  // samples, so they stay transparent black; an index past the colour table gives opaque black.
  auto put_line = [&](std::uint64_t row) {
    const std::uint64_t y = static_cast<std::uint64_t>(frame.Top) + row;
    if (y >= canvas_h || visible == 0) return;
    SparseRow& r = out.rows.emplace_back();
    r.y = static_cast<std::uint32_t>(y);
    r.x0 = static_cast<std::uint32_t>(left);
    r.samples.resize(static_cast<std::size_t>(visible) * 4);
    std::uint8_t* p = r.samples.data();
    for (std::uint64_t i = 0; i < visible; ++i, p += 4) {
      const int index = line[i];
      if (index == transparent) {
        opaque = false;
        continue;
      }
      if (index < colours->ColorCount) {
        const GifColorType& c = colours->Colors[index];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
      }
      p[3] = 255;
    }
  };
  // Every line costs its full width, clipped or not, because giflib decodes all of it.
  const std::uint64_t line_work = static_cast<std::uint64_t>(frame.Width) * work::kGifPixel +
                                  (frame.Interlace ? work::kGifInterlacedRow : work::kGifRow);
  auto next_line = [&]() -> std::optional<std::string> {
    if (!meter.take(line_work)) return kOverBudget;
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return "damaged GIF data";
    return std::nullopt;
  };

  if (frame.Interlace) {
    // The four interlace passes: every 8th row from 0, every 8th from 4, every 4th from 2, every
    // 2nd from 1. A 5-row frame arrives as 0, 4, 2, 1, 3. Every line is read, since each pass
    // follows the last in the data.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) {
        if (auto why = next_line()) return std::unexpected(std::move(*why));
        put_line(static_cast<std::uint64_t>(row));
      }
    }
    // The passes leave rows out of order; sorting restores the ascending y that SparseImage
    // requires.
    std::sort(out.rows.begin(), out.rows.end(), [](const SparseRow& a, const SparseRow& b) { return a.y < b.y; });
  } else {
    // Without interlacing, lines come top to bottom, so reading stops at the screen's bottom and
    // later lines are never decoded.
    for (int row = 0; row < frame.Height && static_cast<std::uint64_t>(frame.Top) + row < canvas_h; ++row) {
      if (auto why = next_line()) return std::unexpected(std::move(*why));
      put_line(static_cast<std::uint64_t>(row));
    }
  }
  // A frame that covers the whole screen with no transparent pixel is an opaque picture.
  if (opaque && left == 0 && visible == canvas_w && out.rows.size() == canvas_h) {
    for (auto& r : out.rows) {
      for (std::size_t i = 0; i < r.samples.size() / 4; ++i) {
        // Compacts each row in place from RGBA to RGB. Pixel i is written at i*3, never beyond
        // i*4, so no unread sample is overwritten.
        r.samples[i * 3] = r.samples[i * 4];
        r.samples[i * 3 + 1] = r.samples[i * 4 + 1];
        r.samples[i * 3 + 2] = r.samples[i * 4 + 2];
      }
      r.samples.resize(r.samples.size() / 4 * 3);
    }
    out.layout = PixelLayout::Rgb;
  }
  return out;
}

// Densifies the sparse result after charging every byte of the whole canvas, through a new meter
// on the same limits.
DecodeResult decode_gif(ByteSpan bytes, const DecodeLimits& limits) {
  auto sparse = decode_gif_sparse(bytes, limits);
  if (!sparse) return std::unexpected(std::move(sparse.error()));
  WorkMeter meter(limits);
  if (!meter.take(
          work::times(std::uint64_t{sparse->width} * sparse->height * sparse->channels(), work::kDensifyByte))) {
    return std::unexpected(kOverBudget);
  }
  return densify(*sparse);
}

}  // namespace pagefold::image_detail
