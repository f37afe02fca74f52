#include "readers/fsshttpb.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "parsed.hpp"
#include "pinned_bulk_threads.hpp"
#include "readers/guid.hpp"
#include "readers/read_section.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

using namespace fixture;

ByteVec text(std::string_view t) { return text_object(t); }

TEST(CompactU64, Decoding) {
  struct Case {
    const char* name;
    ByteVec bytes;
    std::optional<std::uint64_t> value;
    std::size_t next;
  } cases[] = {
      {"zero byte", bytes_of({0x00}), 0, 1},
      {"one byte", bytes_of({0x0D}), 6, 1},
      {"one byte max", bytes_of({0xFF}), 127, 1},
      {"two bytes", bytes_of({0x02, 0x01}), 64, 2},
      {"seven bytes", bytes_of({0x40, 0, 0, 0, 0, 0, 0x80}), std::uint64_t{1} << 48, 7},
      {"nine bytes", bytes_of({0x80, 1, 2, 3, 4, 5, 6, 7, 0xF8}), 0xF807060504030201, 9},
      {"empty", {}, std::nullopt, 0},
      {"two bytes cut short", bytes_of({0x02}), std::nullopt, 0},
      {"nine bytes cut short", bytes_of({0x80, 1, 2, 3, 4, 5, 6, 7}), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto got = fsshttpb::read_compact_u64(view(c.bytes), c.bytes.size(), 0);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->value, *c.value) << c.name;
    EXPECT_EQ(got->next, c.next) << c.name;
  }
}

TEST(CompactU64, BoundAndPosition) {
  const ByteVec b = bytes_of({0xAA, 0x04, 0x00, 0x01, 0x0D});
  EXPECT_FALSE(fsshttpb::read_compact_u64(view(b), 3, 1));  // 3 bytes from 1 would reach the bound
  const auto within = fsshttpb::read_compact_u64(view(b), 4, 1);
  ASSERT_TRUE(within);
  EXPECT_EQ(within->value, 0x010004u >> 3);
  EXPECT_EQ(within->next, 4u);
  EXPECT_FALSE(fsshttpb::read_compact_u64(view(b), 99, 5));          // at the end
  EXPECT_EQ(fsshttpb::read_compact_u64(view(b), 99, 4)->value, 6u);  // bound clamped to the buffer
}

TEST(CompactU64, EveryEncodedWidthRoundTrips) {
  for (unsigned bits = 0; bits <= 64; ++bits) {
    const std::uint64_t v = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    for (const ByteVec& enc : {compact_u64(v), compact_u64_9(v)}) {
      const auto got = fsshttpb::read_compact_u64(view(enc), enc.size(), 0);
      ASSERT_TRUE(got) << bits;
      EXPECT_EQ(got->value, v) << bits;
      EXPECT_EQ(got->next, enc.size()) << bits;
    }
  }
}

TEST(ExtendedGuid, SizeFromFirstByte) {
  const struct {
    std::uint8_t first;
    std::optional<std::size_t> size;
  } cases[] = {{0x00, 1},
               {0x04, 17},
               {0xFC, 17},
               {0x20, 18},
               {0xE0, 18},
               {0x40, 19},
               {0xC0, 19},
               {0x80, 21},
               {0x01, std::nullopt},
               {0x02, std::nullopt},
               {0x08, std::nullopt},
               {0x10, std::nullopt},
               {0xFF, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(fsshttpb::extended_guid_size(c.first), c.size) << int(c.first);
}

TEST(PackagingHeader, LayoutChoiceAndSentences) {
  const ByteVec minimal = Packaging().finish();
  ASSERT_EQ(minimal.size(), 68u);
  ByteVec wrong_type = minimal;
  wrong_type[0] = std::byte{0};

  const struct {
    const char* name;
    ByteVec bytes;
    std::string_view want;
  } cases[] = {
      {"63 bytes go to the revision store", ByteVec(minimal.begin(), minimal.begin() + 63), sentences::kStoreTooSmall},
      {"64 bytes", ByteVec(minimal.begin(), minimal.begin() + 64), sentences::kPackagingTooSmall},
      {"67 bytes", ByteVec(minimal.begin(), minimal.begin() + 67), sentences::kPackagingTooSmall},
      {"file type", wrong_type, sentences::kPackagingFileTypeGuid},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auto(view(c.bytes)).error(), c.want) << c.name;

  const ByteVec store = RevisionStore().finish();
  EXPECT_EQ(fsshttpb::parse(view(store)).error(), sentences::kPackagingFormatGuid);
  EXPECT_TRUE(parse_auto(view(store)));  // parse_auto sends it to the revision-store reader
  EXPECT_EQ(fsshttpb::parse(view(ByteVec(20))).error(), sentences::kPackagingTooSmall);
}

TEST(PackagingHeader, SixtyEightBytesGiveAnEmptyResult) {
  for (const bool toc : {false, true}) {
    const auto s = parsed(Packaging(toc).finish());
    EXPECT_TRUE(s.is_packaging);
    EXPECT_EQ(s.is_toc, toc);
    EXPECT_FALSE(s.password_protected);
    EXPECT_EQ(s.objects_seen, 0u);
    EXPECT_TRUE(s.text_objects.empty() && s.attachments.empty() && s.catalogue.empty());
  }
}

TEST(PackagingScan, TextsAndBlobsOfAWholeFile) {
  const auto s =
      parsed(packaging_with({{"Page text", "Page title"}, {" ", "Title only"}, {"\t", std::nullopt}, {"x", " "}},
                            {tiny_png(), signature_blob("unknown", 10), signature_blob("WAV")}, true));
  EXPECT_TRUE(s.is_toc);
  EXPECT_EQ(s.objects_seen, 4u);
  ASSERT_EQ(s.text_objects.size(), 3u);
  EXPECT_EQ(s.text_objects[0].title, "Page title");
  EXPECT_EQ(s.text_objects[1].text, " ");
  EXPECT_EQ(s.text_objects[1].title, "Title only");
  EXPECT_FALSE(s.text_objects[2].title);
  for (const auto& t : s.text_objects) EXPECT_FALSE(t.read_only);

  ASSERT_EQ(s.attachments.size(), 2u);
  EXPECT_EQ(s.attachments[0].kind, "PNG");
  EXPECT_EQ(s.attachments[0].ext, "png");
  EXPECT_EQ(s.attachments[0].index, 1u);
  EXPECT_EQ(s.attachments[0].bytes, tiny_png());
  EXPECT_EQ(s.attachments[1].kind, "WAV");
  EXPECT_EQ(s.attachments[1].index, 2u);
  ASSERT_EQ(s.catalogue.size(), 1u);
  EXPECT_EQ(s.catalogue[0].index, 1u);
  EXPECT_EQ(s.catalogue[0].size, 10u);
  EXPECT_EQ(s.catalogue[0].reason, kCatalogueReason);
}

TEST(PackagingScan, RecoveredBytesAreACopy) {
  ByteVec file = packaging_with({}, {tiny_png()});
  const auto s = parsed(file);
  ASSERT_EQ(s.attachments.size(), 1u);
  const std::byte* p = s.attachments[0].bytes.data();
  EXPECT_FALSE(p >= file.data() && p < file.data() + file.size());
  std::fill(file.begin(), file.end(), std::byte{0});
  EXPECT_EQ(s.attachments[0].bytes, tiny_png());
}

// The copies of one parse lie one after the other in one block, whatever the threads that
// filled it; any one of them kept on its own outlives the rest of the parse and the input.
TEST(PackagingScan, RecoveredFilesShareOneBlockAndEachCanBeKeptAlone) {
  const std::vector<ByteVec> blobs{signature_blob("PNG", 100), signature_blob("PDF", 3 << 20),
                                   signature_blob("unknown", 50), signature_blob("GIF", 5 << 20),
                                   signature_blob("WAV", 12)};
  for (const unsigned threads : {1u, 4u}) {
    const PinnedBulkThreads pin(threads);
    ByteVec file = packaging_with({}, blobs);
    RecoveredAttachment kept;
    {
      ParsedSection s = parsed(file);
      ASSERT_EQ(s.attachments.size(), 4u);
      const std::size_t expected[] = {0, 1, 3, 4};
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.attachments[i].bytes, blobs[expected[i]]) << threads << " threads, file " << i;
        if (i > 0) {
          EXPECT_EQ(s.attachments[i - 1].bytes.end(), s.attachments[i].bytes.begin());
        }
      }
      kept = std::move(s.attachments[2]);
    }
    std::fill(file.begin(), file.end(), std::byte{0});
    EXPECT_EQ(kept.bytes, blobs[3]);
    EXPECT_EQ(kept.kind, "GIF");
  }
}

TEST(PackagingScan, TheStreamMustStartWithThePackagingStart) {
  Packaging p;
  p.object(stream::kDataElement).blob(view(tiny_png()));
  EXPECT_EQ(p.finish().size(), 70u + tiny_png().size() + 2 + 1);
  const auto s = parsed(p.finish());
  EXPECT_TRUE(s.attachments.empty());
}

TEST(PackagingScan, EndOfThePackagingEndsTheScan) {
  for (const bool wide : {false, true}) {
    Packaging p;
    p.begin_package().blob(view(tiny_png())).end(wide).begin_package().blob(view(tiny_png())).end();
    EXPECT_EQ(parsed(p.finish()).attachments.size(), 1u) << wide;
  }
  // A non-compound packaging start leaves the depth at 0: stray end headers then do not stop.
  Packaging flat;
  flat.object(stream::kPackagingStart).blob(view(tiny_png()));
  EXPECT_EQ(parsed(flat.finish()).attachments.size(), 1u);
}

TEST(PackagingScan, HeaderForms) {
  Packaging p;
  p.begin_package();
  p.object(stream::kObjectDataBlob, view(bytes_of({0x0B, 'B', 'M', 0, 0, 0})), false, Header::Bits32);
  // A 32-bit header with the large length 0x0D (6) and a 6-byte blob record after it.
  p.raw(view(bytes_of({0x12, 0x00, 0xFE, 0xFF, 0x0D})));
  p.raw(view(bytes_of({0x0B, 0xFF, 0xD8, 0xFF, 0xE0, 0x00})));
  p.blob(view(signature_blob("GIF", 200)));  // 32-bit because of its length
  p.end();
  const auto s = parsed(p.finish());
  ASSERT_EQ(s.attachments.size(), 3u);
  EXPECT_EQ(s.attachments[0].kind, "BMP");
  EXPECT_EQ(s.attachments[1].kind, "JPEG");
  EXPECT_EQ(s.attachments[1].bytes.size(), 5u);
  EXPECT_EQ(s.attachments[2].kind, "GIF");
}

TEST(PackagingScan, LargeLengthsAndTruncation) {
  const ByteVec big = signature_blob("PDF", 70'000);  // needs the large length
  Packaging whole;
  whole.begin_package().blob(view(big)).end();
  const auto s = parsed(whole.finish());
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].bytes, big);

  // Cutting the file anywhere inside the blob's header or data recovers nothing and never
  // reads past the end.
  const ByteVec full = whole.finish();
  for (std::size_t cut : {70ul, 71ul, 72ul, 73ul, 74ul, 75ul, 100ul, full.size() - 2}) {
    const ByteVec shorter(full.begin(), full.begin() + cut);
    EXPECT_TRUE(parsed(shorter).attachments.empty()) << cut;
  }
}

TEST(PackagingScan, NestingDeeperThan256Stops) {
  for (const int levels : {256, 257}) {  // compound objects open, the packaging start included
    Packaging p;
    p.begin_package();
    for (int i = 1; i < levels; ++i) p.object(0x10, {}, true);
    p.blob(view(tiny_png()));
    EXPECT_EQ(parsed(p.finish()).attachments.size(), levels == 256 ? 1u : 0u) << levels;
  }
}

TEST(PackagingScan, DeclarationsPairWithObjectDataByPosition) {
  const struct {
    const char* name;
    std::function<void(Packaging&)> build;
    std::vector<std::string> want;
  } cases[] = {
      {"partition 1 pairs", [](Packaging& p) { p.declare(1).object_data(view(text("a"))); }, {"a"}},
      {"partition 4 is skipped and the next pairs with the next",
       [](Packaging& p) { p.declare(4).declare(1).object_data(view(text("x"))).object_data(view(text("b"))); },
       {"b"}},
      {"a blob declaration holds its place",
       [](Packaging& p) { p.declare_blob().declare(1).object_data(view(text("x"))).object_data(view(text("c"))); },
       {"c"}},
      {"a blob reference stands for its declaration",
       [](Packaging& p) { p.declare_blob().declare(1).blob_reference().object_data(view(text("d"))); },
       {"d"}},
      {"excluded data stands for its declaration",
       [](Packaging& p) { p.declare(1).declare(1).excluded_data().object_data(view(text("e"))); },
       {"e"}},
      {"type 0x17 advances",
       [](Packaging& p) { p.declare(1).declare(1).object(0x17).object_data(view(text("f"))); },
       {"f"}},
      {"other types do not advance",
       [](Packaging& p) { p.declare(1).object(0x19).object(0x79).object_data(view(text("g"))); },
       {"g"}},
      {"a data element start empties the declarations",
       [](Packaging& p) { p.declare(1).end().begin_data_element().object_data(view(text("x"))); },
       {}},
      {"data without a declaration",
       [](Packaging& p) { p.declare(1).object_data(view(text("h"))).object_data(view(text("x"))); },
       {"h"}},
      {"a blob between declaration and data changes nothing",
       [](Packaging& p) { p.declare(1).blob(view(tiny_png())).object_data(view(text("i"))); },
       {"i"}},
      {"empty declaration data",
       [](Packaging& p) { p.object(stream::kObjectDeclare).object_data(view(text("x"))); },
       {}},
      {"invalid Extended GUID",
       [](Packaging& p) {
         p.object(stream::kObjectDeclare, view(bytes_of({0x01, 0x03}))).object_data(view(text("x")));
       },
       {}},
      {"no byte after the Extended GUID",
       [](Packaging& p) { p.object(stream::kObjectDeclare, view(extended_guid(17))).object_data(view(text("x"))); },
       {}},
      {"partition id cut short",
       [](Packaging& p) {
         ByteVec d = extended_guid(18);
         put_u8(d, 0x02);  // a 2-byte compact integer with one byte
         p.object(stream::kObjectDeclare, view(d)).object_data(view(text("x")));
       },
       {}},
      {"null Extended GUID and 9-byte partition id",
       [](Packaging& p) {
         ByteVec d = extended_guid(1);
         put(d, view(compact_u64_9(1)));
         p.object(stream::kObjectDeclare, view(d)).object_data(view(text("j")));
       },
       {"j"}},
  };
  for (const auto& c : cases) {
    Packaging p;
    p.begin_package().begin_data_element();
    c.build(p);
    p.end().end();
    EXPECT_EQ(texts(parsed(p.finish())), c.want) << c.name;
  }
}

TEST(PackagingScan, ObjectsSeenCountsPartitionOneDeclarations) {
  Packaging p;
  p.begin_package().begin_data_element().declare(1).declare(4).declare(1).declare_blob().end();
  p.begin_data_element().declare(1).object_data(view(text("t"))).end().end();
  const auto s = parsed(p.finish());
  EXPECT_EQ(s.objects_seen, 3u);
  EXPECT_EQ(texts(s), std::vector<std::string>{"t"});
}

TEST(PackagingScan, ObjectDataPartsMustFit) {
  const ByteVec set = text("k");
  const auto entry = [&](ByteVec guids, ByteVec cells, std::optional<std::uint64_t> length = std::nullopt) {
    ByteVec d = std::move(guids);
    put(d, view(cells));
    put(d, view(compact_u64(length.value_or(set.size()))));
    put(d, view(set));
    return d;
  };
  const auto guid_array = [](std::uint64_t count, std::size_t size) {
    ByteVec a = compact_u64(count);
    for (std::uint64_t i = 0; i < count; ++i) put(a, view(extended_guid(size)));
    return a;
  };
  const struct {
    const char* name;
    ByteVec data;
    bool kept;
  } cases[] = {
      {"guids and cells of every size",
       entry(guid_array(3, 17),
             [&] {
               ByteVec c = compact_u64(2);
               for (std::size_t size : {1, 18, 19, 21}) put(c, view(extended_guid(size)));
               return c;
             }()),
       true},
      {"guid count over the data length", entry(compact_u64(5000), compact_u64(0)), false},
      {"guid array runs past the data",
       [] {
         ByteVec d = compact_u64(4);
         put(d, view(extended_guid(17)));
         return d;
       }(),
       false},
      {"cell count over the data length", entry(compact_u64(0), compact_u64(3000)), false},
      {"invalid guid in a cell",
       entry(compact_u64(0),
             [] {
               ByteVec c = compact_u64(1);
               put_u8(c, 0x03);
               put_u8(c, 0x00);
               return c;
             }()),
       false},
      {"property set longer than the data", entry(compact_u64(0), compact_u64(0), set.size() + 1), false},
      {"empty data", {}, false},
  };
  for (const auto& c : cases) {
    Packaging p;
    p.begin_package().begin_data_element().declare(1).object(stream::kObjectData, view(c.data)).end().end();
    EXPECT_EQ(texts(parsed(p.finish())).size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(PackagingScan, BlobRecords) {
  Packaging p;
  p.begin_package();
  p.object(stream::kObjectDataBlob);                                         // empty: nothing
  p.object(stream::kObjectDataBlob, view(bytes_of({0x00})));                 // length 0: catalogued
  p.object(stream::kObjectDataBlob, view(bytes_of({0x0B, 'B', 'M'})));       // length 5 > data: nothing
  p.object(stream::kObjectDataBlob, view(bytes_of({0x05, 'B', 'M', 'x'})));  // trailing byte is allowed
  p.object(stream::kObjectDataBlob, view(bytes_of({0x02})));                 // length cut short: nothing
  p.end();
  const auto s = parsed(p.finish());
  ASSERT_EQ(s.catalogue.size(), 1u);
  EXPECT_EQ(s.catalogue[0].size, 0u);
  EXPECT_EQ(s.catalogue[0].index, 1u);
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].kind, "BMP");
  EXPECT_EQ(s.attachments[0].index, 1u);
  EXPECT_EQ(s.attachments[0].bytes, bytes_of("BM"));
}

TEST(PackagingScan, AttachmentAndCatalogueLimits) {
  Packaging p;
  p.begin_package();
  for (std::size_t i = 0; i <= 100'000; ++i) p.blob(view(bytes_of("BM")));
  for (std::size_t i = 0; i <= 100'000; ++i) p.blob(view(bytes_of({0x07})));
  p.blob(view(bytes_of("BM"))).blob(view(bytes_of({0x07, 0x07})));
  p.end();
  const auto s = parsed(p.finish());
  ASSERT_EQ(s.attachments.size(), 100'000u);
  ASSERT_EQ(s.catalogue.size(), 100'000u);
  EXPECT_EQ(s.attachments.back().index, 100'000u);
  EXPECT_EQ(s.catalogue.back().index, 100'000u);
  EXPECT_EQ(s.catalogue.back().size, 1u);  // the 2-byte one after the limit was ignored
}

// The stream ends inside an object: its declared length runs past the end, or an object
// that holds others is still open. The needed length is the largest end declared, or one
// byte more than the file when only an open object shows the cut.
// Real packages close with the 16-bit end of the packaging start, then zero padding; a
// file that ends so says it is whole, so an object running past its end is a bad length,
// and one that does not may be cut short.
TEST(PackagingScan, AClosingMarkerAtTheEndSaysThePackageIsWhole) {
  const ByteVec head = Packaging().finish();
  const auto with = [&](std::initializer_list<int> tail) {
    ByteVec f = head;
    put(f, view(bytes_of(tail)));
    return f;
  };
  EXPECT_TRUE(fsshttpb::ends_with_packaging_end(view(with({0x55, 0xEB, 0x01}))));
  EXPECT_TRUE(fsshttpb::ends_with_packaging_end(view(with({0xEB, 0x01, 0, 0, 0}))));
  EXPECT_FALSE(fsshttpb::ends_with_packaging_end(view(with({0xEB, 0x01, 0, 1}))));
  EXPECT_FALSE(fsshttpb::ends_with_packaging_end(view(with({0x01, 0xEB}))));
  EXPECT_FALSE(fsshttpb::ends_with_packaging_end(view(with({0x05}))));  // an 8-bit end names no type
  EXPECT_FALSE(fsshttpb::ends_with_packaging_end(view(with({0, 0}))));
  EXPECT_FALSE(fsshttpb::ends_with_packaging_end(view(head)));

  // A package whose blob declares more than the file holds: whole with the marker after
  // it, cut short without.
  Packaging p;
  p.begin_package().raw(view(bytes_of({0x12, 0x00, 0xFE, 0xFF}))).raw(view(compact_u64(5000)));
  const std::uint64_t at = p.finish().size();
  p.raw(view(ByteVec(30, std::byte{0x41})));
  const ByteVec open = p.finish();
  const auto cut = parsed(open);
  ASSERT_TRUE(cut.past_end);
  EXPECT_FALSE(cut.past_end->whole);
  EXPECT_EQ(cut.past_end->needed, at + 5000);
  ByteVec closed = open;
  put(closed, view(bytes_of({0xEB, 0x01, 0, 0})));
  const auto whole = parsed(closed);
  ASSERT_TRUE(whole.past_end);
  EXPECT_TRUE(whole.past_end->whole);
  EXPECT_EQ(whole.past_end->needed, at + 5000);
  // Closed, with nothing past its end: nothing to say, however the nesting came out.
  ByteVec unbalanced = Packaging().begin_package().begin_data_element().finish();
  put(unbalanced, view(bytes_of({0xEB, 0x01, 0})));
  EXPECT_FALSE(parsed(unbalanced).past_end);
}

TEST(PackagingScan, CutShortStreams) {
  const ByteVec big = signature_blob("PDF", 70'000);
  Packaging whole;
  whole.begin_package().blob(view(signature_blob("unknown", 10)));
  const std::size_t big_header = whole.finish().size();
  whole.blob(view(big));  // a 32-bit header with a large length
  const std::uint64_t big_end = whole.finish().size();
  whole.end();
  const ByteVec full = whole.finish();
  struct Case {
    std::size_t length;
    std::uint64_t needed;  // 0: not cut short
  };
  const Case cases[] = {
      {68, 0},   // the header alone is a whole, empty file
      {69, 72},  // inside the packaging start's 32-bit header
      {71, 72},
      {72, 73},                          // the packaging start is open and nothing follows
      {big_header + 2, big_header + 4},  // inside the blob's 32-bit header
      {big_header + 4, big_header + 5},  // its large length is missing
      {big_header + 100, big_end},       // inside the blob's data
      {full.size() - 2, big_end},
      {full.size() - 1, full.size()},  // every object ended, the packaging never closed
      {full.size(), 0},
  };
  for (const Case& c : cases) {
    const ByteVec cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.length));
    const auto s = parsed(cut);
    if (c.needed == 0) {
      EXPECT_FALSE(s.past_end) << c.length;
      continue;
    }
    ASSERT_TRUE(s.past_end) << c.length;
    EXPECT_FALSE(s.past_end->whole) << c.length;
    EXPECT_EQ(s.past_end->size, c.length);
    EXPECT_EQ(s.past_end->needed, c.needed) << c.length;
  }

  // What came before the cut is still there.
  const ByteVec cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(big_header + 100));
  EXPECT_EQ(parsed(cut).catalogue.size(), 1u);

  // Bytes after the closed packaging cut nothing short.
  ByteVec padded = full;
  padded.resize(padded.size() + 5000);
  EXPECT_FALSE(parsed(padded).past_end);

  // A crafted length as large as it can be gives the largest needed length, not a wrapped one.
  Packaging huge;
  huge.begin_package().raw(view(bytes_of({0x12, 0x00, 0xFE, 0xFF}))).raw(view(compact_u64_9(UINT64_MAX)));
  const auto h = parsed(huge.finish());
  ASSERT_TRUE(h.past_end);
  EXPECT_EQ(h.past_end->needed, UINT64_MAX);

  // A stream that does not start with the packaging start was never a packaging stream.
  Packaging other;
  other.object(stream::kDataElement, view(ByteVec(20))).raw(view(bytes_of({0x12, 0x00, 0xFE, 0xFF, 0x0D})));
  ByteVec not_started = other.finish();
  not_started.resize(not_started.size() - 3);
  EXPECT_FALSE(parsed(not_started).past_end);
}

}  // namespace
}  // namespace pagefold
