#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "image_test_fixtures.hpp"
#include "outputs/html_export.hpp"
#include "outputs/preview_pictures.hpp"
#include "outputs/writer.hpp"
#include "pagefold/options.hpp"
#include "pagefold/pictures/image.hpp"
#include "pagefold/run.hpp"
#include "picture_grid.hpp"
#include "run/report.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;

class PreviewPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("pagefold-preview-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "attachments");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One report entry and its recovered bytes, named as the run driver names them.
  void add(std::string kind, std::string ext, ByteVec bytes) {
    const auto index = attachments_.size() + 1;
    char name[32];
    std::snprintf(name, sizeof name, "attachment-%03zu.%s", index, ext.c_str());
    AttachmentEntry entry;
    entry.file_name = name;
    entry.kind = kind;
    entry.size = bytes.size();
    entry.inline_image = kind == "JPEG" || kind == "PNG" || kind == "GIF" || kind == "BMP";
    report_.attachments.push_back(entry);
    RecoveredAttachment att;
    att.bytes = std::move(bytes);
    att.index = index;
    attachments_.push_back(std::move(att));
  }

  HtmlExportResult run() {
    auto result = write_preview_pictures(report_, attachments_, dir_ / "attachments");
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? *result : HtmlExportResult{};
  }

  Image read_back(const std::string& name, ImageFormat format) {
    std::ifstream in(dir_ / "attachments" / name, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto img = decode_image(as_bytes(s), format, kPreviewDecodeLimits);
    EXPECT_TRUE(img.has_value()) << name;
    return img ? *img : Image{};
  }

  static ByteVec as_vec(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), reinterpret_cast<const std::byte*>(s.data()) + s.size()};
  }
  static std::span<const std::byte> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "attachments")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  RecoveryReport report_;
  std::vector<RecoveredAttachment> attachments_;
};

// A picture whose every pixel is one of two colours at random: a 1-bit palette PNG that no
// 8-bit reduction of it can undercut.
ByteVec two_colour_noise_png(std::uint32_t w, std::uint32_t h) {
  RawPng raw;
  raw.width = w;
  raw.height = h;
  raw.color_type = PNG_COLOR_TYPE_PALETTE;
  raw.bit_depth = 1;
  raw.palette = {{255, 0, 0}, {0, 0, 255}};
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::vector<png_byte> row((w + 7) / 8);
    for (auto& b : row) b = static_cast<png_byte>(rng());
    raw.rows.push_back(row);
  }
  return png_raw(raw);
}

TEST_F(PreviewPictures, SizeTable) {
  add("PNG", "png", stored_png(pattern(240, 240)));                     // 1: small enough already
  add("PNG", "png", stored_png(pattern(241, 10)));                      // 2: 240 x 10
  add("PNG", "png", stored_png(pattern(10'000, 20)));                   // 3: 240 x 1
  add("JPEG", "jpg", jpeg_of(pattern(3000, 2000)));                     // 4: 240 x 160 JPEG
  add("PNG", "png", stored_png(pattern(480, 300, PixelLayout::Rgba)));  // 5: alpha kept
  add("PNG", "png", two_colour_noise_png(300, 300));                    // 6: preview not smaller
  RawPng wide;
  wide.width = 20'001;
  wide.rows = {std::vector<png_byte>(20'001, 0)};
  add("PNG", "png", png_raw(wide));  // 7: too wide to decode

  const HtmlExportResult r = run();
  ASSERT_EQ(r.written.size(), 7u);
  EXPECT_EQ(r.files_written, 4u);
  struct Want {
    const char* name;
    WrittenAs outcome;
    std::uint32_t w, h;
  };
  const Want want[] = {
      {"attachment-001.png", WrittenAs::NotWritten, 0, 0},
      {"attachment-002-preview.png", WrittenAs::PreviewThumbnail, 240, 10},
      {"attachment-003-preview.png", WrittenAs::PreviewThumbnail, 240, 1},
      {"attachment-004-preview.jpg", WrittenAs::PreviewThumbnail, 240, 160},
      {"attachment-005-preview.png", WrittenAs::PreviewThumbnail, 240, 150},
      {"attachment-006.png", WrittenAs::NotWritten, 0, 0},
      {"attachment-007.png", WrittenAs::NotWritten, 0, 0},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& got = r.written[i];
    EXPECT_EQ(got.written_name, want[i].name) << i;
    EXPECT_EQ(got.outcome, want[i].outcome) << i;
    if (got.outcome == WrittenAs::NotWritten) {
      EXPECT_EQ(got.written_len, 0u) << i;
      continue;
    }
    EXPECT_EQ(got.written_len, fs::file_size(dir_ / "attachments" / got.written_name)) << i;
    EXPECT_LT(got.written_len, report_.attachments[i].size) << i;
    const bool jpeg = got.written_name.ends_with(".jpg");
    const Image img = read_back(got.written_name, jpeg ? ImageFormat::Jpeg : ImageFormat::Png);
    EXPECT_EQ(img.width, want[i].w) << i;
    EXPECT_EQ(img.height, want[i].h) << i;
    if (jpeg) {
      EXPECT_EQ(img.layout, PixelLayout::Rgb);
    }
  }
  EXPECT_EQ(read_back("attachment-005-preview.png", ImageFormat::Png).layout, PixelLayout::Rgba);
  EXPECT_EQ(read_back("attachment-002-preview.png", ImageFormat::Png).layout, PixelLayout::Rgb);
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(PreviewPictures, GifAndBmpBecomePngAndKeepTheirPixels) {
  GifFrame frame{0, 0, 600, 400, false, -1, {}};
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 600; ++x) frame.indices.push_back(static_cast<GifPixelType>((x / 50 + y / 50) % 2));
  }
  add("GIF", "gif", gif_of(600, 400, {{10, 20, 30}, {200, 100, 50}}, {frame}));
  RawBmp bmp;
  bmp.width = 300;
  bmp.height = 300;
  bmp.pixel_data.assign(300 * 900, std::byte{0x40});
  add("BMP", "bmp", bmp_raw(bmp));

  const HtmlExportResult r = run();
  ASSERT_EQ(r.files_written, 2u);
  EXPECT_EQ(r.written[0].written_name, "attachment-001-preview.png");
  EXPECT_EQ(r.written[1].written_name, "attachment-002-preview.png");
  const Image gif = read_back("attachment-001-preview.png", ImageFormat::Png);
  EXPECT_EQ(gif.width, 240u);
  EXPECT_EQ(gif.height, 160u);
  EXPECT_EQ(rgb_at(gif, 2, 2), (std::vector<std::uint8_t>{10, 20, 30}));  // inside the first 50 x 50 square
  const Image flat = read_back("attachment-002-preview.png", ImageFormat::Png);
  EXPECT_EQ(rgb_at(flat, 100, 100), (std::vector<std::uint8_t>{0x40, 0x40, 0x40}));
}

TEST_F(PreviewPictures, OnlyInlinePicturesThatDecodeAreConsidered) {
  const ByteVec big = stored_png(pattern(500, 500));
  add("PDF", "pdf", big);  // not an inline image, whatever its bytes
  add("ZIP/Office", "zip", big);
  add("PNG", "png", as_vec("\x89PNG\r\n\x1a\n but nothing after"));
  add("BMP", "bmp", as_vec("BMnot a bitmap at all"));
  add("JPEG", "jpg", ByteVec(big.begin(), big.begin() + big.size() / 2));  // PNG bytes, cut
  const HtmlExportResult r = run();
  EXPECT_EQ(r.files_written, 0u);
  ASSERT_EQ(r.written.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.written[i].written_name, report_.attachments[i].file_name);
    EXPECT_EQ(r.written[i].outcome, WrittenAs::NotWritten);
    EXPECT_EQ(r.written[i].written_len, 0u);
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(PreviewPictures, TakenNameGetsANumberedAlternativeAndNothingIsRegistered) {
  { std::ofstream(dir_ / "attachments" / "attachment-001-preview.jpg") << "keep me"; }
  add("JPEG", "jpg", jpeg_of(pattern(600, 400)));
  clear_emitted_outputs();
  const HtmlExportResult r = run();
  ASSERT_EQ(r.written.size(), 1u);
  EXPECT_EQ(r.written[0].written_name, "attachment-001-preview (2).jpg");
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
  std::ifstream kept(dir_ / "attachments" / "attachment-001-preview.jpg");
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep me");
}

TEST_F(PreviewPictures, PairsOnlyAsFarAsTheShorterListAndFailsOnAMissingFolder) {
  add("PNG", "png", stored_png(pattern(300, 300)));
  add("PNG", "png", stored_png(pattern(300, 300)));
  report_.attachments.pop_back();
  EXPECT_EQ(run().written.size(), 1u);

  auto missing = write_preview_pictures(report_, attachments_, dir_ / "no-such-folder");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(PreviewPictures, PreviewModeOfTheExportWritesOnlyPreviews) {
  add("PNG", "png", stored_png(pattern(300, 300)));
  add("PNG", "png", stored_png(pattern(20, 20)));
  report_.pages.push_back(Page{1, "A page", "text", false});
  report_.page_count = 1;
  const fs::path out = dir_ / "exports";
  clear_emitted_outputs();
  auto r = export_html(report_, attachments_, out, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->files_written, 1u);
  std::vector<std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(out)) all.push_back(fs::relative(e.path(), out).string());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"attachments", "attachments/attachment-001-preview.png"}));
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
}

// The run's budget against pictures of known cost (each one's cost alone): a picture fits
// when its cost is what is left, and the first that does not fit ends the picture work of
// the run, even for a later picture small enough to fit what is left.
TEST_F(PreviewPictures, BudgetEdgesAsATable) {
  const ByteVec tiny = stored_png(pattern(20, 20));  // decoded, too small for a preview
  const ByteVec big = stored_png(pattern(300, 300));
  const ByteVec wide = stored_png(pattern(400, 200));
  const ByteVec strip = stored_png(pattern(250, 10));
  add("PNG", "png", tiny);
  add("PDF", "pdf", stored_png(pattern(500, 500)));  // not a picture: costs nothing
  add("PNG", "png", big);
  add("PNG", "png", wide);
  add("PNG", "png", strip);
  const auto cost = [](const ByteVec& picture) {
    WorkBudget roomy(std::uint64_t{1} << 40);
    (void)make_preview_picture(picture, roomy);
    return roomy.spent();
  };
  const std::uint64_t c_tiny = cost(tiny), c_big = cost(big), c_wide = cost(wide), c_strip = cost(strip);
  ASSERT_LT(c_strip, c_big);
  const std::uint64_t all = c_tiny + c_big + c_wide + c_strip;
  using enum WrittenAs;
  struct Case {
    std::uint64_t budget;
    std::vector<WrittenAs> want;
  };
  const Case cases[] = {
      {all, {NotWritten, NotWritten, PreviewThumbnail, PreviewThumbnail, PreviewThumbnail}},
      {all - 1, {NotWritten, NotWritten, PreviewThumbnail, PreviewThumbnail, NotWritten}},
      {c_tiny + c_big + c_wide - 1, {NotWritten, NotWritten, PreviewThumbnail, NotWritten, NotWritten}},
      {c_tiny + c_big - 1, {NotWritten, NotWritten, NotWritten, NotWritten, NotWritten}},  // the strip would fit
      {0, {NotWritten, NotWritten, NotWritten, NotWritten, NotWritten}},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(dir_ / "attachments")) fs::remove(e.path());
    WorkBudget budget(c.budget);
    auto r = write_preview_pictures(report_, attachments_, dir_ / "attachments", budget);
    ASSERT_TRUE(r.has_value());
    std::vector<WrittenAs> got;
    for (const auto& w : r->written) got.push_back(w.outcome);
    EXPECT_EQ(got, c.want) << c.budget;
    EXPECT_LE(budget.spent(), c.budget) << c.budget;
    EXPECT_EQ(budget.exhausted(), c.budget != all) << c.budget;
    if (c.budget == all) {
      EXPECT_EQ(budget.spent(), all);
    }
  }
}

// The floor pays for one picture of the largest canvas the decode limits admit, of every
// kind that charges its whole picture before decoding it: each here with just enough image
// data for its size, broken at once, so that what was charged is seen without the decoding.
TEST(PreviewWorkBudget, TheFloorPaysForTheLargestCanvasOfEachKind) {
  struct Largest {
    std::uint32_t width, height;
    int color_type, depth;
    bool interlaced, transparent;
  };
  // Interlaced, the dearest way a PNG is stored, at one, two and eight bytes a pixel.
  const Largest largest[] = {
      {14'000, 14'000, PNG_COLOR_TYPE_GRAY, 1, true, false},
      {20'000, 13'419, PNG_COLOR_TYPE_GRAY, 8, true, false},
      {11'580, 11'580, PNG_COLOR_TYPE_GRAY, 8, true, true},
      {5'790, 5'790, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
  };
  for (const auto& l : largest) {
    const int channels = l.color_type == PNG_COLOR_TYPE_GRAY_ALPHA  ? 2
                         : l.color_type == PNG_COLOR_TYPE_RGB       ? 3
                         : l.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                    : 1;
    const std::uint64_t stored = std::uint64_t{l.width} * l.height * static_cast<unsigned>(channels * l.depth) / 8;
    // A zlib header, then a deflate block of the reserved type.
    ByteVec idat(stored / 1032 + 64, std::byte{0});
    idat[0] = std::byte{0x78};
    idat[1] = std::byte{0xDA};
    idat[2] = std::byte{0x07};
    const ByteVec png = png_declaring(l.width, l.height, l.color_type, l.depth, idat, l.interlaced, l.transparent);
    WorkBudget budget(preview_work_budget(png.size()));
    EXPECT_FALSE(make_preview_picture(png, budget).has_value());
    const std::string name = std::to_string(l.width) + " x " + std::to_string(l.height) + " type " +
                             std::to_string(l.color_type) + " depth " + std::to_string(l.depth);
    EXPECT_FALSE(budget.exhausted()) << name;
    EXPECT_GT(budget.spent(), std::uint64_t{l.width} * l.height / 4) << name;  // its canvas was charged
  }
}

// The issue's own picture: a 24 KB interlaced 1-bit PNG of 14000 x 14000, a run's only
// picture, gets its preview.
TEST_F(PreviewPictures, TheLargestInterlacedPngAloneGetsItsPreview) {
  const ByteVec png =
      png_from_recipe({.width = 14'000, .height = 14'000, .bit_depth = 1, .interlaced = true, .value = 0});
  ASSERT_LT(png.size(), 30'000u);
  add("PNG", "png", png);
  auto r = write_preview_pictures(report_, attachments_, dir_ / "attachments");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->written.front().outcome, WrittenAs::PreviewThumbnail);
}

TEST(PreviewWorkBudget, FloorPlusBytesSaturating) {
  constexpr std::uint64_t floor = std::uint64_t{1} << 28;
  EXPECT_EQ(preview_work_budget(0), floor);
  EXPECT_EQ(preview_work_budget(1), floor + 1024);
  EXPECT_EQ(preview_work_budget(std::uint64_t{1} << 20), floor + (std::uint64_t{1} << 30));
  EXPECT_EQ(preview_work_budget(UINT64_MAX / 1024), UINT64_MAX);
  EXPECT_EQ(preview_work_budget(UINT64_MAX), UINT64_MAX);
}

// Pictures that declare the largest canvases over next to no data, between two ordinary
// pictures: each bomb costs at most a row or two of its canvas (some 10^8 pixels
// declared each), so the last picture still gets its preview.
TEST_F(PreviewPictures, ASectionOfPictureBombsCostsWhatItHolds) {
  add("PNG", "png", stored_png(pattern(300, 300)));
  const auto bombs = picture_bombs();
  for (int round = 0; round < 10; ++round) {
    for (const auto& bomb : bombs) {
      if (bomb.name == std::string_view("jpeg-empty-scan")) continue;  // bounded by the budget alone: below
      const std::string_view kind = bomb.name;
      add(kind.starts_with("bmp")   ? "BMP"
          : kind.starts_with("gif") ? "GIF"
          : kind.starts_with("png") ? "PNG"
                                    : "JPEG",
          kind.starts_with("bmp")   ? "bmp"
          : kind.starts_with("gif") ? "gif"
          : kind.starts_with("png") ? "png"
                                    : "jpg",
          bomb.bytes);
    }
  }
  add("PNG", "png", stored_png(pattern(400, 200)));
  std::uint64_t bytes = 0;
  for (const auto& a : attachments_) bytes += a.bytes.size();
  WorkBudget budget(preview_work_budget(bytes));
  auto r = write_preview_pictures(report_, attachments_, dir_ / "attachments", budget);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->files_written, 2u);
  EXPECT_EQ(r->written.front().outcome, WrittenAs::PreviewThumbnail);
  EXPECT_EQ(r->written.back().outcome, WrittenAs::PreviewThumbnail);
  // Each round's bombs at most a million units: their decoders' starts, a row or two of a
  // canvas or each row of a screen, and two previews' encoding.
  EXPECT_LT(budget.spent(), 10 * 1'000'000u);

  // The same section through a whole preview run of the engine.
  std::vector<fixture::ByteVec> blobs;
  for (const auto& a : attachments_) blobs.emplace_back(a.bytes.begin(), a.bytes.end());
  const fs::path section = dir_ / "bombs.one";
  fixture::write_file(section, fixture::packaging_with({{"Pictures", "Pictures"}}, blobs));
  const std::vector<std::string> args = {"-f", section.string(), "--preview-only", "--export-dir",
                                         (dir_ / "out").string()};
  const CapturedRun run = run_capturing(parse_args_from(args));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::size_t previews = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "out" / "attachments")) ++previews;
  EXPECT_EQ(previews, 2u);
}

// A JPEG whose scan ends at once still decodes to a whole (grey) picture, so only the budget
// bounds it: the first takes its pixels, the second runs out part way, the rest are skipped.
TEST_F(PreviewPictures, PicturesThatDecodeFromNothingStopAtTheBudget) {
  for (int i = 0; i < 6; ++i) add("JPEG", "jpg", jpeg_with_empty_scan(3000, 1000));
  WorkBudget budget(4'000'000);
  auto r = write_preview_pictures(report_, attachments_, dir_ / "attachments", budget);
  ASSERT_TRUE(r.has_value());
  std::vector<WrittenAs> got;
  for (const auto& w : r->written) got.push_back(w.outcome);
  EXPECT_EQ(got, (std::vector<WrittenAs>{WrittenAs::PreviewThumbnail, WrittenAs::NotWritten, WrittenAs::NotWritten,
                                         WrittenAs::NotWritten, WrittenAs::NotWritten, WrittenAs::NotWritten}));
  EXPECT_TRUE(budget.exhausted());
  EXPECT_LE(budget.spent(), 4'000'000u);
  EXPECT_GT(budget.spent(),
            4'000'000u - 3400);  // short of the next row's share, 3100 to 3300 units as the rounding falls
}

TEST(PreviewPictureName, StemOfTheFileNamePlusPreviewExtension) {
  EXPECT_EQ(preview_picture_name("attachment-001.jpg", true), "attachment-001-preview.jpg");
  EXPECT_EQ(preview_picture_name("attachment-003.gif", false), "attachment-003-preview.png");
  EXPECT_EQ(preview_picture_name("archive.tar.gz", false), "archive.tar-preview.png");
  EXPECT_EQ(preview_picture_name("noext", true), "noext-preview.jpg");
  EXPECT_EQ(preview_picture_name(".profile", false), ".profile-preview.png");
}

}  // namespace
}  // namespace pagefold
