// The walk over a JPEG's markers against libjpeg itself: whatever segments a file holds,
// wherever they stand, the walk finds at least every scan libjpeg goes on to read (exactly
// those, when libjpeg reads the file to its end), so a file of more scans than the cap is
// refused before any of them is decoded.
#include <gtest/gtest.h>

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <string>

#include "image_internal.hpp"
#include "image_test_fixtures.hpp"
#include "image_work.hpp"
#include "pagefold/pictures/image.hpp"
#include "picture_grid.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

struct Oracle {
  int scans = 0;          // scans libjpeg started
  bool read_all = false;  // through EOI without an error
};

struct OracleErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
struct OracleProgress {
  jpeg_progress_mgr mgr;
  int scans = 0;
};

// libjpeg reading the file as the decoder drives it (running out of data is an error), with
// no cap on scans: how many it starts.
Oracle libjpeg_reads(const ByteVec& bytes) {
  jpeg_decompress_struct cinfo{};
  OracleErrors errors{};
  OracleProgress progress{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<OracleErrors*>(c->err)->jump, 1); };
  errors.mgr.emit_message = [](j_common_ptr c, int level) {
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) std::longjmp(reinterpret_cast<OracleErrors*>(c->err)->jump, 1);
  };
  errors.mgr.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&cinfo);
  progress.mgr.progress_monitor = [](j_common_ptr c) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    auto* p = reinterpret_cast<OracleProgress*>(d->progress);
    p->scans = std::max(p->scans, d->input_scan_number);
  };
  cinfo.progress = &progress.mgr;
  Oracle oracle;
  std::vector<JSAMPLE> row;  // before the jump point, so that a jump skips no destructor
  if (setjmp(errors.jump)) {
    oracle.scans = std::max(progress.scans, cinfo.input_scan_number);
    jpeg_destroy_decompress(&cinfo);
    return oracle;
  }
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  row.resize(static_cast<std::size_t>(cinfo.output_width) * static_cast<unsigned>(cinfo.output_components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  // Whatever a file of one scan holds after it is read only here.
  jpeg_finish_decompress(&cinfo);
  oracle.scans = std::max(progress.scans, cinfo.input_scan_number);
  oracle.read_all = true;
  jpeg_destroy_decompress(&cinfo);
  return oracle;
}

// Where a well-formed file's markers start, and the middle of each scan's entropy-coded
// data, found by walking its segments.
struct Layout {
  std::vector<std::size_t> markers;  // from SOI's successor to EOI
  std::vector<std::size_t> in_data;
};

Layout layout_of(const ByteVec& jpeg) {
  Layout l;
  auto at = [&](std::size_t i) { return std::to_integer<unsigned>(jpeg[i]); };
  std::size_t pos = 2;
  while (pos + 1 < jpeg.size()) {
    l.markers.push_back(pos);
    const unsigned marker = at(pos + 1);
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    pos += 2 + (at(pos + 2) << 8 | at(pos + 3));
    if (marker != 0xDA) continue;
    const std::size_t data = pos;
    while (pos + 1 < jpeg.size() &&
           !(at(pos) == 0xFF && at(pos + 1) != 0 && (at(pos + 1) < 0xD0 || at(pos + 1) > 0xD7))) {
      ++pos;
    }
    std::size_t middle = data + (pos - data) / 2;
    while (middle > data && at(middle - 1) == 0xFF) --middle;  // not between FF and its 00
    l.in_data.push_back(middle);
  }
  return l;
}

ByteVec with_inserted(ByteVec jpeg, const ByteVec& what, std::size_t at) {
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
  return jpeg;
}

// Every place of a file: before each of its markers, and inside each scan's data.
std::vector<std::pair<std::string, std::size_t>> places(const ByteVec& jpeg) {
  const Layout l = layout_of(jpeg);
  std::vector<std::pair<std::string, std::size_t>> all;
  for (std::size_t i = 0; i < l.markers.size(); ++i)
    all.emplace_back("before marker " + std::to_string(i), l.markers[i]);
  for (std::size_t i = 0; i < l.in_data.size(); ++i)
    all.emplace_back("inside the data of scan " + std::to_string(i), l.in_data[i]);
  return all;
}

struct Shape {
  std::string name;
  ByteVec bytes;
};

// Every kind of thing a file may hold between or inside its segments.
std::vector<Shape> segment_shapes() {
  std::vector<Shape> shapes;
  auto segment = [](int marker, std::size_t length, std::initializer_list<int> body = {}) {
    ByteVec s = bytes_of({0xFF, marker, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
    ByteVec b = bytes_of(body);
    b.resize(length > 2 ? length - 2 : 0, std::byte{0x20});
    s.insert(s.end(), b.begin(), b.end());
    return s;
  };
  // Skipped by length: every length libjpeg accepts, including those below the length
  // field's own two bytes, after which libjpeg reads on at once.
  for (int marker : {0xFE, 0xE0, 0xE1, 0xE2, 0xED, 0xEE, 0xEF, 0xDC}) {
    for (std::size_t length : {0, 1, 2, 3, 7, 300}) {
      shapes.push_back(
          {"marker " + std::to_string(marker) + " length " + std::to_string(length), segment(marker, length)});
    }
  }
  // A short segment whose bytes after its length field spell a scan header.
  shapes.push_back({"COM of length 0 before a scan header's bytes",
                    bytes_of({0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00})});
  // A segment whose bytes hold a marker: skipped whole.
  shapes.push_back({"COM holding a scan header", segment(0xFE, 12, {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 1, 0})});
  shapes.push_back({"APP1 holding EOI", segment(0xE1, 6, {0xFF, 0xD9})});
  // Read field by field, empty or whole.
  shapes.push_back({"empty DHT", segment(0xC4, 2)});
  shapes.push_back({"empty DQT", segment(0xDB, 2)});
  shapes.push_back({"empty DAC", segment(0xCC, 2)});
  // No parameters, fill and stray bytes.
  shapes.push_back({"TEM", bytes_of({0xFF, 0x01})});
  shapes.push_back({"RST0 and RST7", bytes_of({0xFF, 0xD0, 0xFF, 0xD7})});
  shapes.push_back({"fill bytes", bytes_of({0xFF, 0xFF, 0xFF})});
  shapes.push_back({"a stuffed zero", bytes_of({0xFF, 0x00})});
  shapes.push_back({"stray bytes", bytes_of({0x12, 0x00, 0x34})});
  // Markers libjpeg refuses, and lengths it refuses.
  shapes.push_back({"reserved marker 02", segment(0x02, 4)});
  shapes.push_back({"JPG marker F0", segment(0xF0, 4)});
  shapes.push_back({"DHT of length 0", segment(0xC4, 0)});
  shapes.push_back({"DRI of length 2", segment(0xDD, 2)});
  shapes.push_back({"COM running past the end", bytes_of({0xFF, 0xFE, 0x7F, 0xFF})});
  return shapes;
}

TEST(JpegScanHeaders, GiveEachScansComponentsAndBand) {
  const Image colour = pattern(40, 24);
  const auto scans = image_detail::jpeg_scan_headers(jpeg_raw(40, 24, JCS_RGB, 3, colour.samples8, true), 64);
  ASSERT_EQ(scans.size(), 10u);  // libjpeg's own script for YCbCr
  EXPECT_EQ(scans[0].components, 3u);
  EXPECT_EQ(scans[1].components, 1u);
  EXPECT_EQ(scans[1].first_coefficient, 1u);
  EXPECT_EQ(scans[1].last_coefficient, 5u);
  EXPECT_EQ(image_detail::jpeg_scan_headers(jpeg_scan_bomb(100, 100, 500), 64).size(), 65u);  // stops past the cap
}

TEST(JpegScanHeaders, FindEveryScanLibjpegReadsWhateverTheSegments) {
  const Image colour = pattern(40, 24);
  const std::vector<Shape> pictures = {
      {"baseline", jpeg_of(colour)},
      {"progressive", jpeg_raw(40, 24, JCS_RGB, 3, colour.samples8, true)},
      {"70 scans", jpeg_scan_bomb(64, 48, 70)},
      // libjpeg resynchronises at a restart, passing over markers it does not expect.
      {"baseline, restarts", jpeg_from_recipe({.width = 40, .height = 24, .restart_mcus = 1})},
      {"progressive, restarts", jpeg_from_recipe({.width = 40, .height = 24, .progressive = true, .restart_mcus = 2})},
  };
  int compared = 0;
  for (const auto& picture : pictures) {
    const Oracle plain = libjpeg_reads(picture.bytes);
    ASSERT_TRUE(plain.read_all) << picture.name;
    ASSERT_EQ(image_detail::jpeg_scan_headers(picture.bytes, 1000).size(), static_cast<std::size_t>(plain.scans))
        << picture.name;
    for (const auto& shape : segment_shapes()) {
      for (const auto& [place, at] : places(picture.bytes)) {
        const ByteVec bytes = with_inserted(picture.bytes, shape.bytes, at);
        const Oracle oracle = libjpeg_reads(bytes);
        const std::size_t walked = image_detail::jpeg_scan_headers(bytes, 1000).size();
        const std::string where = picture.name + ", " + shape.name + " " + place;
        EXPECT_GE(walked, static_cast<std::size_t>(oracle.scans)) << where;
        if (oracle.read_all) {
          EXPECT_EQ(walked, static_cast<std::size_t>(oracle.scans)) << where;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 3000);
}

// With more scans than the cap (as libjpeg would read them), whatever segments stand
// where, the decode is refused as damage having charged only its start: not one scan was
// decoded.
TEST(JpegScanHeaders, MoreScansThanTheCapAreRefusedBeforeAnyIsDecoded) {
  const ByteVec over = jpeg_scan_bomb(64, 64, 65);
  const std::uint64_t start =
      (image_detail::work::kJpegCall + image_detail::kWorkPerUnit - 1) / image_detail::kWorkPerUnit;
  int refused = 0;
  for (const auto& shape : segment_shapes()) {
    for (const auto& [place, at] : places(over)) {
      const ByteVec bytes = with_inserted(over, shape.bytes, at);
      if (libjpeg_reads(bytes).scans <= 64) continue;  // libjpeg itself stops short
      WorkBudget budget(std::uint64_t{1} << 40);
      DecodeLimits limits = kPreviewDecodeLimits;
      limits.budget = &budget;
      EXPECT_FALSE(decode_reduced(bytes, ImageFormat::Jpeg, limits, 240).has_value()) << shape.name << " " << place;
      EXPECT_LE(budget.spent(), start) << shape.name << " " << place;
      ++refused;
    }
  }
  EXPECT_GT(refused, 2000);
}

}  // namespace
}  // namespace pagefold
