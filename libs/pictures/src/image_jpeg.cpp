// JPEG through libjpeg-turbo's libjpeg API. libjpeg reports errors through error_exit,
// which longjmps here: every libjpeg call is made from a small function that holds no
// object with a destructor, so a jump skips no C++ cleanup.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <jerror.h>
#include <jpeglib.h>

#include "image_internal.hpp"
#include "image_work.hpp"

namespace pagefold::image_detail {

namespace {

// Cameras and editors write one scan, or about ten for a progressive file (one per band
// and refinement of each component); a file with more repeats work it has done already.
constexpr std::size_t kMaxScans = 64;

struct JpegErrors {
  jpeg_error_mgr mgr;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  std::longjmp(errors->jump, 1);
}

void on_jpeg_message(j_common_ptr cinfo, int level) {
  // Running out of data is only a warning to libjpeg, which then pads the picture with
  // grey; a truncated file counts as damaged here.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_jpeg_error(cinfo);
}

void on_jpeg_output(j_common_ptr) {}

// A file of several scans is read whole inside jpeg_start_decompress, one row of blocks
// of one scan per step, and libjpeg calls the monitor before each step: each row is paid
// for there, before it is decoded. A picture of one scan is decoded row by row as its
// pixels are taken, and those pay for it.
struct JpegProgress {
  jpeg_progress_mgr mgr;  // first: libjpeg hands back a pointer to it
  WorkMeter* meter = nullptr;
  bool reading_scans = false;  // inside jpeg_start_decompress of a file of several scans
  int paid_scan = 0;
  JDIMENSION paid_row = 0;
  bool over_budget = false;
};

// The coefficients of the current scan's band, all 64 in a sequential scan.
std::uint64_t band_of(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode || cinfo.Se < cinfo.Ss) return 64;
  return static_cast<std::uint64_t>(std::min(cinfo.Se - cinfo.Ss + 1, 64));
}

bool refines_ac(const jpeg_decompress_struct& cinfo) { return cinfo.progressive_mode && cinfo.Ss > 0 && cinfo.Ah > 0; }

// A block of the current scan. An arithmetic refinement looks at every position from the
// band's end down to the previous scans' last coefficient first, whatever its band.
std::uint64_t scan_block_work(const jpeg_decompress_struct& cinfo) {
  const std::uint64_t band = band_of(cinfo);
  if (cinfo.arith_code) {
    const std::uint64_t looked_at = band + (refines_ac(cinfo) ? static_cast<std::uint64_t>(cinfo.Se) : 0);
    return work::kJpegArithScanBlock + looked_at * work::kJpegArithCoefficient;
  }
  return work::kJpegScanBlock + band * (refines_ac(cinfo) ? work::kJpegRefinedCoefficient : work::kJpegScanCoefficient);
}

// A restart of the current scan, whose MCUs hold `components` components.
std::uint64_t restart_work(const jpeg_decompress_struct& cinfo, int components) {
  if (!cinfo.arith_code) return work::kJpegRestart;
  return work::kJpegArithRestart + static_cast<std::uint64_t>(components) * work::kJpegArithRestartComponent +
         band_of(cinfo) * work::kJpegArithDecision;
}

// Restarts among `mcus` MCUs of the current scan, one more than whole intervals: where a
// row's intervals begin depends on the rows before it.
std::uint64_t restarts_in(const jpeg_decompress_struct& cinfo, std::uint64_t mcus) {
  if (cinfo.restart_interval == 0) return 0;
  return mcus / cinfo.restart_interval + 1;
}

// One row of blocks of the current scan: the blocks of each of its components (MCU padding
// included), each at the cost of its band, which libjpeg visits even when the scan holds
// nothing for it (a run of empty blocks is a few bits for thousands of them), and the
// restarts among them.
std::uint64_t scan_row_work(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < cinfo.comps_in_scan; ++i) {
    const jpeg_component_info& c = *cinfo.cur_comp_info[i];
    const auto block_rows = static_cast<std::uint64_t>(cinfo.comps_in_scan == 1 ? c.v_samp_factor : c.MCU_height);
    blocks += std::uint64_t{cinfo.MCUs_per_row} * static_cast<std::uint64_t>(c.MCU_width) * block_rows;
  }
  // A scan of one component has an MCU a block.
  const std::uint64_t mcus = cinfo.comps_in_scan == 1 ? blocks : std::uint64_t{cinfo.MCUs_per_row};
  return blocks * scan_block_work(cinfo) + restarts_in(cinfo, mcus) * restart_work(cinfo, cinfo.comps_in_scan);
}

// A file read in one scan as its pixels are made: the entropy decoding beyond what every
// block's share of the output holds, that is its restarts and the arithmetic decoder's.
std::uint64_t single_scan_work(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    blocks += std::uint64_t{cinfo.comp_info[i].width_in_blocks} * cinfo.comp_info[i].height_in_blocks;
  }
  const auto ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  const std::uint64_t mcus =
      cinfo.num_components == 1 ? blocks
                                : ceil_div(cinfo.image_width, 8u * static_cast<unsigned>(cinfo.max_h_samp_factor)) *
                                      ceil_div(cinfo.image_height, 8u * static_cast<unsigned>(cinfo.max_v_samp_factor));
  const std::uint64_t block = cinfo.arith_code ? scan_block_work(cinfo) : 0;
  return work::plus(work::times(blocks, block),
                    work::times(restarts_in(cinfo, mcus), restart_work(cinfo, cinfo.num_components)));
}

// The whole-picture coefficient buffer of a file read in several scans: every component's
// blocks, its rows and columns rounded up to its sampling factors as libjpeg allocates them.
std::uint64_t buffer_blocks(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const auto round_up = [](std::uint64_t n, int f) {
      return (n + static_cast<unsigned>(f) - 1) / static_cast<unsigned>(f) * static_cast<unsigned>(f);
    };
    blocks += round_up(comp.width_in_blocks, comp.h_samp_factor) * round_up(comp.height_in_blocks, comp.v_samp_factor);
  }
  return blocks;
}

// libjpeg smooths every block on output when the picture came in scans that left some of
// its first coefficients short of their last bit (its test, on the same ten coefficients).
bool smoothed(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode || !cinfo.do_block_smoothing || cinfo.coef_bits == nullptr) return false;
  bool incomplete = false;
  for (int c = 0; c < cinfo.num_components; ++c) {
    if (cinfo.coef_bits[c][0] < 0) return false;
    for (int k = 1; k < 10; ++k) incomplete = incomplete || cinfo.coef_bits[c][k] != 0;
  }
  return incomplete;
}

// Everything after the scans are in: every block made into pixels, the colours converted,
// every row written into fresh memory and handed over one library call at a time, and the
// rows of samples libjpeg keeps for each component, touched as the first rows are made.
std::uint64_t output_work(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    blocks += std::uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
  }
  const std::uint64_t pixels = std::uint64_t{cinfo.output_width} * cinfo.output_height;
  const auto channels = static_cast<std::uint64_t>(cinfo.output_components);
  std::uint64_t convert = 0;
  switch (cinfo.jpeg_color_space) {
    case JCS_YCbCr: convert = work::kJpegYccPixel; break;
    case JCS_CMYK: convert = work::kJpegCmykPixel; break;
    case JCS_YCCK: convert = work::kJpegYcckPixel; break;
    default: break;
  }
  const std::uint64_t block = work::kJpegBlock + (smoothed(cinfo) ? work::kJpegSmoothedBlock : 0);
  return work::plus(work::plus(work::plus(work::times(pixels, channels * work::kFreshByte + work::kJpegPixel + convert),
                                          work::times(blocks, block)),
                               work::times(cinfo.output_height, (channels + 1) * work::kJpegRowPerComponent)),
                    work::times(std::uint64_t{cinfo.output_width} * static_cast<unsigned>(cinfo.num_components),
                                work::kJpegColumnPerComponent));
}

void on_jpeg_progress(j_common_ptr common) {
  if (!common->is_decompressor) return;
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
  // A scan past the most that the walk over the markers allowed is damage all the same.
  if (cinfo->input_scan_number > static_cast<int>(kMaxScans)) on_jpeg_error(common);
  if (!progress->reading_scans) return;
  const JDIMENSION row = cinfo->input_iMCU_row;
  if (row >= cinfo->total_iMCU_rows) return;  // a scan is done: markers come next
  if (cinfo->input_scan_number == progress->paid_scan && row == progress->paid_row) return;
  if (!progress->meter->take(scan_row_work(*cinfo))) {
    progress->over_budget = true;
    on_jpeg_error(common);
  }
  progress->paid_scan = cinfo->input_scan_number;
  progress->paid_row = row;
}

void init_errors(JpegErrors& errors) {
  jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = on_jpeg_error;
  errors.mgr.emit_message = on_jpeg_message;
  errors.mgr.output_message = on_jpeg_output;
}

struct JpegReadHandle {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  JpegProgress progress{};
  bool created = false;
  ~JpegReadHandle() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool create_decompress(JpegReadHandle* h) {
  if (setjmp(h->errors.jump)) return false;
  jpeg_create_decompress(&h->cinfo);
  h->created = true;
  return true;
}

bool read_jpeg_header(JpegReadHandle* h, const unsigned char* data, unsigned long size) {
  if (setjmp(h->errors.jump)) return false;
  jpeg_mem_src(&h->cinfo, data, size);
  jpeg_read_header(&h->cinfo, TRUE);
  switch (h->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: h->cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: h->cinfo.out_color_space = JCS_CMYK; break;
    default: h->cinfo.out_color_space = JCS_RGB; break;
  }
  jpeg_calc_output_dimensions(&h->cinfo);
  return true;
}

// Rows are added to the picture as they are decoded and paid for, each its share of the
// output's work, in memory reserved up front but not yet touched: a file whose data stops
// after its header costs a row, not the canvas.
struct JpegRows {
  std::vector<std::uint8_t>* samples = nullptr;
  std::size_t stride = 0;
  std::uint32_t height = 0;
  std::uint64_t work = 0;  // of all the rows
  WorkMeter* meter = nullptr;

  std::uint8_t* next(std::size_t row) const {
    __extension__ typedef unsigned __int128 Wide;
    const auto share = [&](std::size_t rows) { return static_cast<std::uint64_t>(Wide{work} * rows / height); };
    if (!meter->take(share(row + 1) - share(row))) return nullptr;
    samples->resize((row + 1) * stride);  // within the capacity the budget paid for
    return samples->data() + row * stride;
  }
};

enum class JpegRead { Done, Damaged, OverBudget };

// As libjpeg decides it: a progressive file, or a first scan without every component, is
// read whole inside jpeg_start_decompress.
bool reads_scans_first(const jpeg_decompress_struct& cinfo) {
  return cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
}

bool start_jpeg_output(JpegReadHandle* h) {
  if (setjmp(h->errors.jump)) return false;
  h->progress.reading_scans = reads_scans_first(h->cinfo);
  jpeg_start_decompress(&h->cinfo);
  h->progress.reading_scans = false;
  return true;
}

JpegRead read_jpeg_pixels(JpegReadHandle* h, const JpegRows* rows) {
  if (setjmp(h->errors.jump)) return JpegRead::Damaged;
  while (h->cinfo.output_scanline < h->cinfo.output_height) {
    JSAMPROW row = rows->next(h->cinfo.output_scanline);
    if (row == nullptr) return JpegRead::OverBudget;
    jpeg_read_scanlines(&h->cinfo, &row, 1);
  }
  return JpegRead::Done;
}

// CMYK as Adobe writes it is stored inverted; other CMYK files hold plain ink amounts.
void cmyk_to_rgb(std::vector<std::uint8_t>& s, bool inverted) {
  const std::size_t pixels = s.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned c = s[i * 4], m = s[i * 4 + 1], y = s[i * 4 + 2], k = s[i * 4 + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    s[i * 3] = static_cast<std::uint8_t>((c * k + 127) / 255);
    s[i * 3 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    s[i * 3 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
  s.resize(pixels * 3);
}

}  // namespace

DecodeResult decode_jpeg(ByteSpan bytes, const DecodeLimits& limits) {
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) return std::unexpected("JPEG data too large");
  WorkMeter meter(limits);
  if (!meter.take(work::kJpegCall)) return std::unexpected(kOverBudget);
  JpegReadHandle h;
  init_errors(h.errors);
  h.cinfo.err = &h.errors.mgr;
  if (!create_decompress(&h)) return std::unexpected("libjpeg could not start");
  if (!read_jpeg_header(&h, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<unsigned long>(bytes.size()))) {
    return std::unexpected("not a readable JPEG");
  }
  const std::uint32_t width = h.cinfo.output_width;
  const std::uint32_t height = h.cinfo.output_height;
  const auto channels = static_cast<unsigned>(h.cinfo.output_components);
  const auto out_bytes = pixel_bytes(width, height, channels, 1);
  if (auto why = limit_error(width, height, out_bytes, limits)) return std::unexpected(std::move(*why));
  // libjpeg's own working memory (whole-picture coefficient buffers of progressive files)
  // gets what the limit leaves; without backing store it fails cleanly when that is not enough.
  const std::uint64_t left = limits.max_alloc_bytes - *out_bytes;
  h.cinfo.mem->max_memory_to_use = static_cast<long>(
      left > std::uint64_t{std::numeric_limits<long>::max()} ? std::numeric_limits<long>::max() : left);
  // Without this libjpeg would take all the memory it finds available.
  if (h.cinfo.mem->max_memory_to_use == 0) h.cinfo.mem->max_memory_to_use = 1;
  // A file with too many scans is damage, known before any of them is decoded.
  if (jpeg_scan_headers(bytes, kMaxScans).size() > kMaxScans) {
    return std::unexpected("the JPEG repeats its scans more than any real picture");
  }
  // Every byte of the file may be entropy-coded data, each bit of it a decision.
  const std::uint64_t data_byte = h.cinfo.arith_code           ? work::kJpegArithDataByte
                                  : reads_scans_first(h.cinfo) ? work::kJpegScansDataByte
                                                               : work::kJpegDataByte;
  if (!meter.take(work::times(bytes.size(), data_byte))) {
    return std::unexpected(kOverBudget);
  }
  h.progress.meter = &meter;
  h.progress.mgr.progress_monitor = on_jpeg_progress;
  h.cinfo.progress = &h.progress.mgr;

  if (channels != 1 && channels != 3 && channels != 4) return std::unexpected("unexpected JPEG component count");
  // The coefficients of every block are kept while the scans come in.
  if (reads_scans_first(h.cinfo) && !meter.take(work::times(buffer_blocks(h.cinfo), work::kJpegBufferBlock))) {
    return std::unexpected(kOverBudget);
  }
  if (!start_jpeg_output(&h)) {
    if (h.progress.over_budget) return std::unexpected(kOverBudget);
    return std::unexpected("damaged or truncated JPEG data");
  }
  const bool cmyk = channels == 4;
  const PixelLayout layout = cmyk ? PixelLayout::Rgba : channels == 1 ? PixelLayout::Gray : PixelLayout::Rgb;
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // Room for the rows the budget can still pay for and no more, so that a canvas which
  // only declares its size costs nothing before its rows are paid.
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const std::uint64_t entropy = reads_scans_first(h.cinfo) ? 0 : single_scan_work(h.cinfo);
  const JpegRows rows{&image.samples8, stride, height, work::plus(output_work(h.cinfo), entropy), &meter};
  const std::uint64_t row_work = std::max<std::uint64_t>(rows.work / height, 1);
  const std::uint64_t rows_paid_for =
      std::min<std::uint64_t>(height, work::times(meter.left(), kWorkPerUnit) / row_work);
  image.samples8.reserve(static_cast<std::size_t>(rows_paid_for) * stride);
  switch (read_jpeg_pixels(&h, &rows)) {
    case JpegRead::Done: break;
    case JpegRead::Damaged:
      if (h.progress.over_budget) return std::unexpected(kOverBudget);
      return std::unexpected("damaged or truncated JPEG data");
    case JpegRead::OverBudget: return std::unexpected(kOverBudget);
  }
  if (cmyk) {
    cmyk_to_rgb(image.samples8, h.cinfo.saw_Adobe_marker);
    image.layout = PixelLayout::Rgb;
  }
  return image;
}

namespace {

struct JpegWriteHandle {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~JpegWriteHandle() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

bool create_compress(JpegWriteHandle* h) {
  if (setjmp(h->errors.jump)) return false;
  jpeg_create_compress(&h->cinfo);
  h->created = true;
  return true;
}

bool write_jpeg(JpegWriteHandle* h, const Image* image, const JpegSettings* settings) {
  if (setjmp(h->errors.jump)) return false;
  jpeg_mem_dest(&h->cinfo, &h->buffer, &h->size);
  h->cinfo.image_width = image->width;
  h->cinfo.image_height = image->height;
  h->cinfo.input_components = 3;
  h->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&h->cinfo);
  jpeg_set_quality(&h->cinfo, settings->quality, TRUE);
  if (!settings->subsample_chroma) {
    for (int c = 0; c < h->cinfo.num_components; ++c) {
      h->cinfo.comp_info[c].h_samp_factor = 1;
      h->cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  h->cinfo.optimize_coding = settings->optimize_huffman ? TRUE : FALSE;
  jpeg_start_compress(&h->cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image->width) * 3;
  while (h->cinfo.next_scanline < h->cinfo.image_height) {
    // libjpeg's API takes non-const rows but only reads them when compressing.
    JSAMPROW row = const_cast<JSAMPLE*>(image->samples8.data() + h->cinfo.next_scanline * stride);
    jpeg_write_scanlines(&h->cinfo, &row, 1);
  }
  jpeg_finish_compress(&h->cinfo);
  return true;
}

}  // namespace

}  // namespace pagefold::image_detail

namespace pagefold {

std::expected<std::vector<std::byte>, std::string> encode_jpeg(const Image& rgb8, const JpegSettings& settings) {
  using namespace image_detail;
  if (rgb8.layout != PixelLayout::Rgb || rgb8.bit_depth != 8) return std::unexpected("JPEG needs 8-bit RGB");
  if (rgb8.width == 0 || rgb8.height == 0 || rgb8.width > JPEG_MAX_DIMENSION || rgb8.height > JPEG_MAX_DIMENSION ||
      rgb8.samples8.size() != static_cast<std::size_t>(rgb8.width) * rgb8.height * 3) {
    return std::unexpected("not an image that JPEG can hold");
  }
  if (settings.quality < 1 || settings.quality > 100) return std::unexpected("JPEG quality out of range");
  JpegWriteHandle h;
  init_errors(h.errors);
  h.cinfo.err = &h.errors.mgr;
  if (!create_compress(&h) || !write_jpeg(&h, &rgb8, &settings)) return std::unexpected("JPEG encoding failed");
  try {
    const auto* begin = reinterpret_cast<const std::byte*>(h.buffer);
    return std::vector<std::byte>(begin, begin + h.size);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory while encoding JPEG");
  }
}

}  // namespace pagefold
