// What each step of picture work costs the run's budget, in 1/kWorkPerUnit of a unit.
//
// A unit is about the CPU time of one pixel of a colour camera JPEG (baseline, 4:2:0)
// decoded into memory the process had not touched before and reduced, which is how the
// largest pictures are always decoded. Each rate is what its step was measured to cost in
// those units, so that a unit costs about the same whatever the decoder does; the
// measurements come from engine/bench/picture_cost_bench, which times every path against
// the camera JPEG in the same run. Much of a large picture's cost is the memory it is
// decoded into (each page is faulted in and cleared by the kernel on first touch), so many
// rates are per byte written rather than per pixel.
#pragma once

#include <cstdint>

#include "image_internal.hpp"

namespace pagefold::image_detail::work {

constexpr std::uint64_t units(double u) { return static_cast<std::uint64_t>(u * kWorkPerUnit + 0.5); }

// Counts from a picture's header times a rate, saturating: a count no decode can reach
// costs more than any budget holds.
constexpr std::uint64_t times(std::uint64_t count, std::uint64_t rate) {
  std::uint64_t n = 0;
  return __builtin_mul_overflow(count, rate, &n) ? UINT64_MAX : n;
}
constexpr std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  std::uint64_t n = 0;
  return __builtin_add_overflow(a, b, &n) ? UINT64_MAX : n;
}

// A byte of a decoded picture: written once into fresh memory, read once by the reduction.
inline constexpr std::uint64_t kFreshByte = units(0.25);

// JPEG. Starting a decode (tables, buffers); the rows of samples libjpeg keeps for each
// component while it makes pixels, fresh memory as wide as the picture; every output row (a library call, context
// rows); every block turned into pixels (entropy decoding, inverse DCT); every pixel
// upsampled and handed over, and its colour converted.
inline constexpr std::uint64_t kJpegCall = units(50000);
inline constexpr std::uint64_t kJpegColumnPerComponent = units(12);
inline constexpr std::uint64_t kJpegRowPerComponent = units(6);
inline constexpr std::uint64_t kJpegBlock = units(2.25);
inline constexpr std::uint64_t kJpegPixel = units(0.07);
inline constexpr std::uint64_t kJpegYccPixel = units(0.13);
inline constexpr std::uint64_t kJpegCmykPixel = units(0.3);
inline constexpr std::uint64_t kJpegYcckPixel = units(0.9);
// A file read in several scans keeps every coefficient of the picture (128 bytes a block,
// faulted in as the first scan reaches it); each block of each scan is decoded, at a cost
// that grows with the coefficients of its band, and with coefficients left incomplete
// every block is smoothed against its neighbours on output.
inline constexpr std::uint64_t kJpegBufferBlock = units(36);
inline constexpr std::uint64_t kJpegScanBlock = units(2.2);
inline constexpr std::uint64_t kJpegScanCoefficient = units(0.035);
inline constexpr std::uint64_t kJpegSmoothedBlock = units(14);
// Entropy decoding beyond a block's share: each byte of data read, at what the busiest
// content (noise, every block full of coefficients) costs to decode, dearer in a file read
// in several scans, whose refinements revisit what earlier scans found; a refinement scan's
// every coefficient of its band, already known or not, looked at again; each restart (the
// decoder's state reset, the marker looked for or resynchronised without it). The
// arithmetic decoder's every decision costs more than a Huffman code: each byte, each
// block, each coefficient position it looks at (where the data runs out it goes on reading
// zeros, and those can decode to a block full of coefficients), each decision of a block
// it walks through after a restart, and each component's statistics cleared at a restart.
inline constexpr std::uint64_t kJpegDataByte = units(4.5);
inline constexpr std::uint64_t kJpegScansDataByte = units(12.5);
inline constexpr std::uint64_t kJpegRefinedCoefficient = units(0.12);
inline constexpr std::uint64_t kJpegRestart = units(2.5);
inline constexpr std::uint64_t kJpegArithDataByte = units(42);
inline constexpr std::uint64_t kJpegArithScanBlock = units(3.5);
inline constexpr std::uint64_t kJpegArithCoefficient = units(8);
inline constexpr std::uint64_t kJpegArithDecision = units(1.8);
inline constexpr std::uint64_t kJpegArithRestart = units(8);
inline constexpr std::uint64_t kJpegArithRestartComponent = units(14);

// PNG. Starting a decode (the inflater's window and state, fresh memory); every byte as
// stored inflated and unfiltered (at the dearest filter's cost: a row's filter is known only
// as it is read; rows of one- and two-byte pixels dearer); every byte of the decoded rows expanded
// and written; every pixel unpacked from less than a byte, looked up in a palette or
// compared with a colour key; interlaced pictures place each pixel of their seven passes,
// and call the library seven times a row.
inline constexpr std::uint64_t kPngCall = units(24000);
inline constexpr std::uint64_t kPngStoredByte = units(1.02);
inline constexpr std::uint64_t kPngByte = units(0.4);
inline constexpr std::uint64_t kPngInterlacedPixel = units(0.56);
inline constexpr std::uint64_t kPngKeyPixel = units(0.55);
inline constexpr std::uint64_t kPngOneBytePixelByte = units(0.15);
inline constexpr std::uint64_t kPngTwoBytePixelByte = units(0.3);
inline constexpr std::uint64_t kPngUnpackedPixel = units(0.25);
inline constexpr std::uint64_t kPngPalettePixel = units(0.5);
inline constexpr std::uint64_t kPngRow = units(13);
inline constexpr std::uint64_t kPngInterlacedRow = units(30);

// GIF. Starting a decode (the decompressor's tables, fresh memory); each pixel of the first
// frame decompressed and drawn through the palette into a row of its own; each row of the
// screen, drawn or not, gone through when the picture is reduced.
inline constexpr std::uint64_t kGifCall = units(14000);
inline constexpr std::uint64_t kGifPixel = units(3);
inline constexpr std::uint64_t kGifRow = units(20);
inline constexpr std::uint64_t kGifInterlacedRow = units(35);
inline constexpr std::uint64_t kGifScreenRow = units(20);

// BMP. Pixels as stored: palette indices, 24-bit colour, or bit-field masks (each field
// scaled to 8 bits by a division); run-length pixels drawn into rows of their own, which
// grow run by run, and every row of the canvas gone through when the picture is reduced.
inline constexpr std::uint64_t kBmpCall = units(600);
inline constexpr std::uint64_t kBmpRow = units(7);
inline constexpr std::uint64_t kBmpPalettePixel = units(1.3);
inline constexpr std::uint64_t kBmpRgbPixel = units(1.1);
inline constexpr std::uint64_t kBmpMaskPixel = units(3);
inline constexpr std::uint64_t kBmpAlphaMaskPixel = units(3.3);
inline constexpr std::uint64_t kRlePixel = units(1.1);
inline constexpr std::uint64_t kRleRun = units(4.5);
inline constexpr std::uint64_t kRleRow = units(20);
inline constexpr std::uint64_t kRleScreenRow = units(20);

// A sparse picture made whole (decode_image of a GIF or a run-length BMP): every byte of
// the canvas written.
inline constexpr std::uint64_t kDensifyByte = kFreshByte;

}  // namespace pagefold::image_detail::work
