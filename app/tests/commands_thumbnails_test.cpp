/*
 * Tests make_thumbnails, which turns a list of image paths inside the app folder into JPEG
 * data-URL thumbnails, leaving out any path that cannot be made into one. Helpers build solid PNGs
 * and hand-made GIF, BMP and TIFF bytes. Output is read back by decoding the data URL to JPEG
 * bytes and walking its segments with inspect. The fixture keeps a temporary home with the staging
 * folder in place.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "commands/thumbnails.hpp"
#include "commands_fixture.hpp"
#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

std::string as_string(const std::vector<std::byte>& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Builds a w by h RGB image of one colour; the pixel count is taken as 64-bit so w*h cannot wrap
// for large sizes.
Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::Rgb;
  for (std::uint64_t i = 0; i < std::uint64_t{w} * h; ++i) img.samples8.insert(img.samples8.end(), {r, g, b});
  return img;
}

// A w by h PNG of the colour 200,40,30, which BaselineQuality72WithoutSubsampling expects back;
// the encode is assumed to succeed.
std::string png(std::uint32_t w, std::uint32_t h) { return as_string(*encode_png(solid(w, h, 200, 40, 30))); }

// One red pixel, palette of two colours.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xC8\x28\x1E\x00\x00\x00"
    "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
    35);

// Little-endian bytes of the low n bytes of v, e.g. le(62, 4) is 0x3E followed by three zero
// bytes.
std::string le(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A 2x1, 24-bit uncompressed BMP: the 14-byte and 40-byte headers put pixels at offset 54, and the
// row of two 3-byte pixels is padded with two zeros to 8 bytes, making the file 62 bytes.
std::string bmp_2x1() {
  const std::string pixels = std::string("\x1E\x28\xC8\x1E\x28\xC8", 6) + std::string(2, '\0');
  return "BM" + le(14 + 40 + 8, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(2, 4) + le(1, 4) + le(1, 2) + le(24, 2) +
         le(0, 4) + le(8, 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4) + pixels;
}

// Uncompressed 8-bit RGB, one strip of one pixel.
std::string tiff_1x1() {
  // Packs one 12-byte TIFF directory entry: tag, type (3 short, 4 long), count, then the value or
  // an offset to it.
  const auto entry = [](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
  };
  // The directory ends at 8 + 2 + 9*12 + 4 = 122; the three bits-per-sample shorts go there and
  // the pixel strip 6 bytes later, at 128.
  constexpr std::uint32_t kEntries = 9, kIfdEnd = 8 + 2 + kEntries * 12 + 4;
  std::string s = "II*" + std::string(1, '\0') + le(8, 4) + le(kEntries, 2);
  // Tags in ascending order: width and height 1, bits per sample at kIfdEnd, no compression, RGB
  // photometric, strip offset, 3 samples per pixel, 1 row per strip, 3 strip bytes.
  s += entry(256, 3, 1, 1) + entry(257, 3, 1, 1) + entry(258, 3, 3, kIfdEnd) + entry(259, 3, 1, 1) +
       entry(262, 3, 1, 2) + entry(273, 4, 1, kIfdEnd + 6) + entry(277, 3, 1, 3) + entry(278, 3, 1, 1) +
       entry(279, 4, 1, 3);
  s += le(0, 4) + le(8, 2) + le(8, 2) + le(8, 2) + "\xC8\x28\x1E";
  return s;
}

// EVP_DecodeBlock writes 3 bytes per 4 characters and counts padding as data, so trailing '='
// characters are taken off: "QQ==" decodes to 3 bytes and is cut back to 1.
std::string jpeg_bytes_of(const ProofThumb& t) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(t.data_url.starts_with(kPrefix));
  const std::string b64 = t.data_url.substr(kPrefix.size());
  EXPECT_EQ(b64.size() % 4, 0u);
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  out.resize(static_cast<std::size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
  return out;
}

struct JpegHeader {
  bool baseline = false;
  std::vector<std::uint8_t> sampling;  // one byte per component, 0x11 for 1x1
  std::array<std::vector<int>, 2> quant;
  std::vector<std::vector<std::uint8_t>> huffman_counts;  // 16 counts per table, file order
};

// Walks segments after the 2-byte start marker; each big-endian length counts its own 2 bytes, so
// the next marker is at p + 2 + len. It stops at start-of-scan, where entropy-coded data follows,
// or at a byte that is not 0xFF.
JpegHeader inspect(const std::string& j) {
  JpegHeader h;
  std::size_t p = 2;
  while (p + 4 <= j.size() && static_cast<std::uint8_t>(j[p]) == 0xFF) {
    const auto marker = static_cast<std::uint8_t>(j[p + 1]);
    const std::size_t len = (static_cast<std::uint8_t>(j[p + 2]) << 8) | static_cast<std::uint8_t>(j[p + 3]);
    const auto seg = std::string_view(j).substr(p + 4, len - 2);
    const auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(seg[i]); };
    if (marker == 0xC0 || marker == 0xC2) {
      h.baseline = marker == 0xC0;
      // Frame header: byte 5 holds the component count and each component takes 3 bytes (id,
      // sampling, table), so its sampling byte is at 6 + 3c + 1.
      for (std::size_t c = 0; c < u(5); ++c) h.sampling.push_back(u(6 + c * 3 + 1));
    } else if (marker == 0xDB) {
      // Each table is 65 bytes, a byte whose low nibble is the table id and 64 one-byte values;
      // at() throws for an id above 1.
      for (std::size_t i = 0; i + 65 <= seg.size(); i += 65)
        for (std::size_t k = 0; k < 64; ++k) h.quant.at(u(i) & 0x0F).push_back(u(i + 1 + k));
    } else if (marker == 0xC4) {
      // Each Huffman table is a class/id byte, 16 code-length counts, then as many symbols as the
      // counts add up to.
      for (std::size_t i = 0; i + 17 <= seg.size();) {
        std::vector<std::uint8_t> counts(16);
        std::size_t total = 0;
        for (std::size_t k = 0; k < 16; ++k) total += counts[k] = u(i + 1 + k);
        h.huffman_counts.push_back(counts);
        i += 17 + total;
      }
    } else if (marker == 0xDA) {
      break;
    }
    p += 2 + len;
  }
  return h;
}

// The Annex K tables at quality 72 (scale 56 %), in zig-zag order as the file holds them.
std::array<std::vector<int>, 2> quality72_tables() {
  // kZigzag[k] is the row-major position of the k-th coefficient in zig-zag order, so the tables
  // come out in file order.
  static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::array<std::vector<int>, 2> out;
  for (int k = 0; k < 64; ++k) {
    out[0].push_back(testing_images::scaled(testing_images::kLuminance[kZigzag[k]], 56));
    out[1].push_back(testing_images::scaled(testing_images::kChrominance[kZigzag[k]], 56));
  }
  return out;
}

// SetUp creates the staging folder, and with it the data folder, so the app folder resolves in
// every test.
class Thumbnails : public ::testing::Test {
 protected:
  void SetUp() override { home.mkdir("data/com.brassmoor.pagefold/preview-staging"); }

  fs::path put(const std::string& name, std::string_view bytes) {
    return home.write("data/com.brassmoor.pagefold/preview-staging/exports/attachments/" + name, bytes);
  }
  std::vector<ProofThumb> thumbs(std::vector<std::string> paths, std::uint32_t edge) {
    auto r = make_thumbnails(home.context(), paths, edge);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<ProofThumb>{};
  }

  TempHome home;
};

TEST_F(Thumbnails, FitInsideTheClampedEdge) {
  const auto wide = put("wide.png", png(100, 50));
  const auto strip = put("strip.png", png(1000, 10));
  const auto small = put("small.png", png(3, 1));
  const auto dot = put("dot.png", png(1, 1));
  struct Case {
    fs::path path;
    std::uint32_t edge, width, height;
  };
  // Edges below 64 act as 64 and above 400 as 400, so 100x50 gives 64x32 for edges 0 to 64 and
  // 400x200 from 400 up to the largest uint32.
  const Case cases[] = {
      {wide, 0, 64, 32},     {wide, 1, 64, 32},     {wide, 63, 64, 32},    {wide, 64, 64, 32},
      {wide, 240, 240, 120}, {wide, 400, 400, 200}, {wide, 401, 400, 200}, {wide, 4294967295u, 400, 200},
      {strip, 64, 64, 1},    {small, 64, 64, 21},   {dot, 400, 400, 400},
  };
  for (const auto& c : cases) {
    const auto got = thumbs({c.path.string()}, c.edge);
    ASSERT_EQ(got.size(), 1u) << c.path << " " << c.edge;
    EXPECT_EQ(got[0].width, c.width) << c.path << " " << c.edge;
    EXPECT_EQ(got[0].height, c.height) << c.path << " " << c.edge;
    const std::string bytes = jpeg_bytes_of(got[0]);
    const auto jpeg = decode_image(std::as_bytes(std::span(bytes)), ImageFormat::Jpeg, kThumbnailDecodeLimits);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg->width, c.width);
    EXPECT_EQ(jpeg->height, c.height);
  }
}

TEST_F(Thumbnails, BaselineQuality72WithoutSubsampling) {
  const auto got = thumbs({put("p.png", png(300, 200)).string()}, 240);
  ASSERT_EQ(got.size(), 1u);
  const std::string jpeg = jpeg_bytes_of(got[0]);
  const JpegHeader h = inspect(jpeg);
  EXPECT_TRUE(h.baseline);
  // 0x11 for each of the three components means no chroma subsampling.
  EXPECT_EQ(h.sampling, (std::vector<std::uint8_t>{0x11, 0x11, 0x11}));
  EXPECT_EQ(h.quant, quality72_tables());
  // Annex K Huffman tables, not ones optimised for this picture.
  ASSERT_EQ(h.huffman_counts.size(), 4u);
  const std::vector<std::uint8_t> dc_luma(std::begin(testing_images::kDcLuminanceBits),
                                          std::end(testing_images::kDcLuminanceBits));
  const std::vector<std::uint8_t> ac_luma(std::begin(testing_images::kAcLuminanceBits),
                                          std::end(testing_images::kAcLuminanceBits));
  EXPECT_NE(std::find(h.huffman_counts.begin(), h.huffman_counts.end(), dc_luma), h.huffman_counts.end());
  EXPECT_NE(std::find(h.huffman_counts.begin(), h.huffman_counts.end(), ac_luma), h.huffman_counts.end());

  // The colour survives: a solid picture comes back close to its colour.
  const auto img = decode_image(std::as_bytes(std::span(jpeg)), ImageFormat::Jpeg, kThumbnailDecodeLimits);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->layout, PixelLayout::Rgb);
  EXPECT_NEAR(img->samples8[0], 200, 4);
  EXPECT_NEAR(img->samples8[1], 40, 4);
  EXPECT_NEAR(img->samples8[2], 30, 4);
}

// The extension picks the decoder, ignoring case. PNG bytes under .jpg fail, as do names with no
// extension, an unknown one, or only a leading dot (".png"); damaged or empty content is also
// dropped rather than failing the call.
TEST_F(Thumbnails, DecoderChosenByExtension) {
  const std::string jpeg = as_string(*encode_jpeg(solid(8, 4, 200, 40, 30), kPreviewJpeg));
  const std::pair<fs::path, bool> cases[] = {
      {put("Photo.PNG", png(4, 2)), true},
      {put("anim.apng", png(4, 2)), true},
      {put("a.jpg", jpeg), true},
      {put("b.JPEG", jpeg), true},
      {put("c.jfif", jpeg), true},
      {put("d.gif", kGif), true},
      {put("e.bmp", bmp_2x1()), true},
      {put("f.tif", tiff_1x1()), true},
      {put("g.TIFF", tiff_1x1()), true},
      {put("photo.jpg", png(4, 2)), false},  // PNG bytes behind a JPEG name
      {put("photo", png(4, 2)), false},
      {put("photo.webp", png(4, 2)), false},
      {put(".png", png(4, 2)), false},
      {put("photo.", png(4, 2)), false},
      {put("empty.png", ""), false},
      {put("cut.png", png(40, 20).substr(0, 60)), false},
      {put("noise.gif", std::string(300, '\x5A')), false},
  };
  for (const auto& [path, want] : cases) {
    const auto got = thumbs({path.string()}, 64);
    EXPECT_EQ(got.size(), want ? 1u : 0u) << path.filename();
    if (!got.empty()) {
      EXPECT_EQ(got[0].source_path, path.string());
      EXPECT_EQ(got[0].name, path.filename().string());
    }
  }
}

TEST_F(Thumbnails, SizeLimitsOfTheFile) {
  // 64 MiB, 67108864 bytes: a file of exactly that size is accepted, one byte more is dropped.
  constexpr std::uintmax_t kCap = std::uintmax_t{64} << 20;
  const auto at_cap = put("at-cap.png", png(10, 10));
  const auto over_cap = put("over-cap.png", png(10, 10));
  // Trailing zeros after the PNG's end: the decoder never looks at them.
  fs::resize_file(at_cap, kCap);
  fs::resize_file(over_cap, kCap + 1);
  EXPECT_EQ(thumbs({at_cap.string()}, 64).size(), 1u);
  EXPECT_EQ(thumbs({over_cap.string()}, 64).size(), 0u);
}

TEST_F(Thumbnails, OrderAndRepeatsKept) {
  const auto a = put("a.png", png(10, 20));
  const auto b = put("b.png", png(20, 10));
  // The missing path is dropped without failing the call; the repeated a.png yields a second,
  // identical thumbnail in its place.
  const auto got = thumbs({a.string(), (a.parent_path() / "missing.png").string(), b.string(), a.string()}, 64);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "a.png");
  EXPECT_EQ(got[1].name, "b.png");
  EXPECT_EQ(got[2].name, "a.png");
  EXPECT_EQ(got[0].data_url, got[2].data_url);
  EXPECT_EQ(nlohmann::ordered_json(got[1]).dump().substr(0, 15), "{\"sourcePath\":\"");
  const auto keys = nlohmann::ordered_json(got[1]);
  std::vector<std::string> names;
  for (const auto& [k, v] : keys.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"sourcePath", "name", "dataUrl", "width", "height"}));
  // b.png is 20x10, so at edge 64 it becomes 64x32.
  EXPECT_EQ(keys["width"], 64);
  EXPECT_EQ(keys["height"], 32);
}

TEST_F(Thumbnails, LinkFromOutsideNamesTheTargetInside) {
  const auto inside = put("inner.png", png(8, 8));
  // The link lies outside the staging folder but points inside it; the thumbnail reports the
  // target's path and name, not the link's.
  const auto link = home.link("elsewhere/shortcut.png", inside);
  const auto got = thumbs({link.string()}, 64);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].source_path, inside.string());
  EXPECT_EQ(got[0].name, "inner.png");
}

TEST(ThumbnailsFolder, MissingFolderRejectsEvenAnEmptyList) {
  TempHome home;
  // The folder is resolved before the list is read, so even an empty list fails while the data
  // folder is missing.
  auto r = make_thumbnails(home.context(), {}, 240);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not resolve the app folder: No such file or directory");
  home.mkdir("data/com.brassmoor.pagefold");
  r = make_thumbnails(home.context(), {}, 240);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());

  CommandContext broken;
  broken.app_data_dir = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("no home folder"));
  };
  r = make_thumbnails(broken, {}, 240);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not resolve the app folder: no home folder");
}

}  // namespace
}  // namespace pagefold::app
