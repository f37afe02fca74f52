/*
 * Tests the reader that takes text and a title out of an object's property-set bytes. The extract
 * helper passes a fixture-built object to extract_text_from_object_prop_set, which skips the id
 * streams before the set and then walks the set with walk_property_set into a TextAcc. Fixtures
 * from section_builder build each set property by property, so every test controls the exact
 * bytes. The tests pin the order texts are joined in, which title is kept, how each property type
 * is stepped over, the limits on property count and nesting depth, and that a failing walk keeps
 * what it gathered before the failure.
 */
#include "readers/property_set.hpp"

#include <gtest/gtest.h>

#include "section_builder.hpp"

namespace pagefold {
namespace {

using namespace fixture;

// Wraps the bytes in a view so each test can pass a fixture ByteVec and get the optional result
// back.
std::optional<ExtractedText> extract(const ByteVec& object) { return extract_text_from_object_prop_set(view(object)); }

// Each byte maps to the code point of the same value, encoded as UTF-8, and NUL bytes are dropped:
// 0x48 gives H, 0x00 vanishes, 0xE9 gives C3 A9, 0xFF gives C3 BF and 0x80 gives C2 80. An empty
// input gives an empty string.
TEST(DecodeExtendedAscii, DropsNulAndMapsLatin1) {
  EXPECT_EQ(decode_extended_ascii(view(bytes_of({0x48, 0x00, 0xE9}))), "H\xC3\xA9");
  EXPECT_EQ(decode_extended_ascii(view(bytes_of({0x00, 0x41, 0xFF, 0x80, 0x00}))), "A\xC3\xBF\xC2\x80");
  EXPECT_EQ(decode_extended_ascii({}), "");
}

TEST(ExtractText, IdStreamsDecideWhereThePropertySetStarts) {
  PropertySet body;
  body.unicode_text("x");
  const ByteVec set = body.bytes();

  // OIDs count 2, no OSIDs stream: the set starts at 12.
  ByteVec two_oids = bytes_of({0x02, 0x00, 0x00, 0x80, 1, 1, 1, 1, 2, 2, 2, 2});
  // OIDs count 0; OSIDs count 1 with ExtendedStreamsPresent; one id; ContextIDs count 0: at 16.
  ByteVec three_streams = bytes_of({0, 0, 0, 0, 0x01, 0x00, 0x00, 0x40, 9, 9, 9, 9, 0, 0, 0, 0});
  // OSIDs present without extended streams: no ContextIDs header is read.
  ByteVec osids_only = bytes_of({0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00});
  // The same body follows each prefix, so getting "x" and no title from all three shows the walk
  // began exactly at the set: after 12 bytes (4 of header and 2 ids of 4), after 16 (three 4-byte
  // headers and one id), and after 8 (two headers).
  for (ByteVec* streams : {&two_oids, &three_streams, &osids_only}) {
    const auto got = extract(object_prop_set(view(*streams), body));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "x");
    EXPECT_FALSE(got->title);
  }
}

// A prefix whose headers or ids run past the bytes on hand makes the whole extraction fail rather
// than guess where the set starts.
TEST(ExtractText, StreamHeadersThatDoNotFitYieldNothing) {
  PropertySet body;
  body.unicode_text("x");
  EXPECT_FALSE(extract(bytes_of({0x00, 0x00, 0x80})));                    // 3 bytes
  EXPECT_FALSE(extract(bytes_of({0x00, 0x00, 0x00, 0x00})));              // OSIDs header missing
  EXPECT_FALSE(extract(bytes_of({0, 0, 0, 0, 0, 0, 0, 0x40})));           // ContextIDs header missing
  // A count of 5 needs 20 bytes of ids after the header, but only 4 are present.
  EXPECT_FALSE(extract(bytes_of({0x05, 0x00, 0x00, 0x80, 1, 1, 1, 1})));  // ids run past the end
  EXPECT_FALSE(extract(bytes_of({0xFF, 0xFF, 0xFF, 0x80})));              // huge count
}

// When at least one Unicode text is present, extended-ASCII texts are dropped and the Unicode ones
// are joined with a newline in order, so "zz" never appears.
TEST(ExtractText, UnicodeTextsWinOverExtendedAscii) {
  PropertySet set;
  set.unicode_text("a").extended_ascii(view(bytes_of("zz"))).unicode_text("b");
  EXPECT_EQ(extract(object_prop_set(set))->text, "a\nb");

  PropertySet ascii_only;
  // With no Unicode text, each extended-ASCII value is decoded on its own (NUL dropped, 0xE9 to
  // UTF-8) and the decoded values are joined with a newline.
  ascii_only.extended_ascii(view(bytes_of({0x48, 0x00, 0xE9}))).extended_ascii(view(bytes_of("second")));
  EXPECT_EQ(extract(object_prop_set(ascii_only))->text, "H\xC3\xA9\nsecond");
}

// A title property and a page-title property are treated alike: whichever comes first is kept and
// later ones are ignored, even if the first is only spaces.
TEST(ExtractText, FirstCachedTitleWinsEvenWhenBlank) {
  PropertySet set;
  set.title("   ").page_title("Notes").unicode_text("body");
  auto got = extract(object_prop_set(set));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "   ");
  // The readers then drop the blank title, keeping the text.
  const auto object = to_text_object(*got, false);
  ASSERT_TRUE(object);
  EXPECT_FALSE(object->title);
  EXPECT_EQ(object->text, "body");

  PropertySet from_page;
  // Here the page title comes first, so it wins, and a title alone is enough to return a result
  // with empty text.
  from_page.page_title("Page").title("Later");
  got = extract(object_prop_set(from_page));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "Page");
  EXPECT_EQ(got->text, "");
}

// With neither text nor title there is nothing to return, whether the set holds only numbers or
// only blank text.
TEST(ExtractText, NothingWithoutTextOrTitle) {
  PropertySet numbers;
  numbers.u32(0x10, 7).u32(0x11, 8);
  EXPECT_FALSE(extract(object_prop_set(numbers)));

  PropertySet blank;
  // Tab, no-break space and ideographic space all count as blank, so this text is treated like an
  // empty one.
  blank.unicode_text(" \t\u00A0\u3000");
  EXPECT_FALSE(extract(object_prop_set(blank)));
}

// A blank title is dropped, and the object itself is dropped only when its text is blank too and
// no usable title is left.
TEST(ToTextObject, BlankRules) {
  struct Case {
    const char* name;
    ExtractedText in;
    bool kept;
    std::optional<std::string> title;
  } cases[] = {
      {"blank text with title keeps both", {" ", "Title"}, true, "Title"},
      {"text with blank title drops the title", {"text", "\u2003"}, true, std::nullopt},
      {"blank text and blank title drop the object", {"\n", " "}, false, std::nullopt},
      {"blank text without title drops the object", {"", std::nullopt}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = to_text_object(c.in, true);
    ASSERT_EQ(got.has_value(), c.kept) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->title, c.title) << c.name;
    // The kept text is the input text as given, blank or not; only the blank test is made on a
    // trimmed view.
    EXPECT_EQ(got->text, c.in.text) << c.name;  // untrimmed
    EXPECT_TRUE(got->read_only) << c.name;
  }
}

// Every property type takes its own number of bytes in rgData; a text after it is read
// only when the walk stepped over exactly those bytes.
TEST(WalkPropertySet, StepsOverEachTypeByItsSize) {
  // Types 0x1, 0x2, 0x8, 0xA and 0xC carry no bytes; 0x3, 0x4, 0x5 and 0x6 carry 1, 2, 4 and 8
  // bytes; 0x7 carries a 4-byte length then that many bytes (3 here); 0x9, 0xB and 0xD carry the 4
  // bytes shown; an array of type 0x10 with count 0 carries only its count.
  struct Case {
    std::uint32_t type;
    ByteVec value;
  } cases[] = {
      {0x1, {}},
      {0x2, {}},
      {0x3, bytes_of({0xEE})},
      {0x4, bytes_of({0xEE, 0xEE})},
      {0x5, bytes_of({0xEE, 0xEE, 0xEE, 0xEE})},
      {0x6, ByteVec(8, std::byte{0xEE})},
      {0x7, bytes_of({0x03, 0, 0, 0, 0xEE, 0xEE, 0xEE})},
      {0x8, {}},
      {0x9, bytes_of({0x02, 0, 0, 0})},
      {0xA, {}},
      {0xB, bytes_of({0x02, 0, 0, 0})},
      {0xC, {}},
      {0xD, bytes_of({0x02, 0, 0, 0})},
      {0x10, bytes_of({0, 0, 0, 0})},  // empty array: only its count
  };
  for (const auto& c : cases) {
    PropertySet set;
    // If the walk stepped one byte too few or too many, the "after" text would be read from the
    // wrong place and the check on the text would fail.
    set.raw(prop::id(0x99, c.type, true), view(c.value)).unicode_text("after");
    const auto got = extract(object_prop_set(set));
    ASSERT_TRUE(got) << "type " << c.type;
    EXPECT_EQ(got->text, "after") << "type " << c.type;
  }
}

// The walk returns the offset just past the set, so bytes placed after it are never read as part
// of it.
TEST(WalkPropertySet, AnswersThePositionAfterTheSet) {
  PropertySet inner;
  inner.unicode_text("in").u32(1, 2);
  PropertySet outer;
  outer.nested(inner).array({inner, inner}).raw(prop::id(5, 0x3), view(bytes_of({1})));
  ByteVec bytes = outer.bytes();
  const std::size_t set_size = bytes.size();
  put(bytes, "trailing");
  TextAcc acc;
  // Three "in" texts come from the nested set and the two array elements; the u32 and the one-byte
  // type-0x3 value are stepped over without adding text.
  EXPECT_EQ(walk_property_set(view(bytes), 0, 0, acc), set_size);
  EXPECT_EQ(acc.unicode_texts, (std::vector<std::string>{"in", "in", "in"}));
}

// Each nested set is walked fully where it sits, before the properties after it: "one", then the
// leaf inside middle ("two"), middle's "three", the array's leaf ("two"), then "five".
TEST(WalkPropertySet, NestedSetsAreWalkedDepthFirstInByteOrder) {
  PropertySet leaf;
  leaf.title("Inner title").unicode_text("two");
  PropertySet middle;
  middle.nested(leaf).unicode_text("three");
  PropertySet top;
  top.unicode_text("one").nested(middle).array({leaf}).unicode_text("five");
  const auto got = extract(object_prop_set(top));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "one\ntwo\nthree\ntwo\nfive");
  // The first title met in walk order, the leaf's, is kept even though it sits inside a nested
  // set.
  EXPECT_EQ(got->title, "Inner title");
}

// A property the walk cannot step over stops the walk, but the text read before it is still
// returned and the text after it is not.
TEST(WalkPropertySet, FailuresKeepWhatCameBefore) {
  struct Case {
    const char* name;
    PropertySet set;
  };
  std::vector<Case> cases;
  {
    PropertySet s;
    s.unicode_text("kept").raw(prop::id(1, 0xE)).unicode_text("lost");
    cases.push_back({"undefined type 0xE", s});
  }
  // These type values are outside those accepted in StepsOverEachTypeByItsSize, so each stops the
  // walk.
  for (std::uint32_t bad : {0x0u, 0xFu, 0x12u, 0x1Fu}) {
    PropertySet s;
    s.unicode_text("kept").raw(prop::id(1, bad)).unicode_text("lost");
    cases.push_back({"undefined type", s});
  }
  {
    PropertySet s;  // array whose elements are not property sets
    s.unicode_text("kept").raw(prop::id(1, 0x10), view(bytes_of({1, 0, 0, 0, 0, 0, 0, 0x40}))).unicode_text("lost");
    cases.push_back({"array element of type 0x10", s});
  }
  {
    PropertySet s;  // count over half the length
    s.unicode_text("kept").raw(prop::id(1, 0x10), view(bytes_of({0xFF, 0xFF, 0, 0, 0, 0, 0, 0x44})));
    cases.push_back({"array count over L/2", s});
  }
  {
    PropertySet s;  // a length running past the end
    s.unicode_text("kept").raw(prop::id(1, 0x7), view(bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 1})));
    cases.push_back({"length past the end", s});
  }
  {
    PropertySet s;  // eight-byte value cut short
    s.unicode_text("kept").raw(prop::id(1, 0x6), view(bytes_of({1, 2, 3})));
    cases.push_back({"fixed value cut short", s});
  }
  // Every case must still yield a result, and that result must hold only the text before the
  // failure.
  for (const auto& c : cases) {
    const auto got = extract(object_prop_set(c.set));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->text, "kept") << c.name;
  }
}

// The limit is 4096 properties per set: 4095 fillers plus one text pass, while 4096 fillers plus
// one text is 4097 and fails.
TEST(WalkPropertySet, PropertyCountLimit) {
  ByteVec over;
  put_u16(over, 4097);
  // Room for the 2-byte count, 4 bytes of id for each of the 4097 properties and 16 spare bytes,
  // so only the count can cause the failure.
  over.resize(2 + 4 * 4097 + 16, std::byte{0});
  TextAcc acc;
  EXPECT_FALSE(walk_property_set(view(over), 0, 0, acc));

  PropertySet at_limit;
  for (int i = 0; i < 4095; ++i) at_limit.raw(prop::id(1, 0x1));
  at_limit.unicode_text("last");
  EXPECT_EQ(extract(object_prop_set(at_limit))->text, "last");

  PropertySet over_limit;  // 4097 properties and no title: nothing at all
  for (int i = 0; i < 4096; ++i) over_limit.raw(prop::id(1, 0x1));
  over_limit.unicode_text("unreached");
  // The failing walk keeps what came before it, but nothing came before, so there is no text or
  // title to return.
  EXPECT_FALSE(extract(object_prop_set(over_limit)));
}

TEST(WalkPropertySet, NestingDepthLimit) {
  // Sets nested 16 levels below the top one are walked; the 17th level fails the walk.
  const auto chain = [](int levels) {
    PropertySet inner;
    inner.unicode_text("deep");
    for (int i = 0; i < levels; ++i) {
      PropertySet outer;
      outer.unicode_text("level").nested(inner);
      inner = outer;
    }
    return inner;
  };
  const auto at_16 = extract(object_prop_set(chain(16)));
  ASSERT_TRUE(at_16);
  EXPECT_TRUE(at_16->text.ends_with("level\ndeep"));

  const auto at_17 = extract(object_prop_set(chain(17)));
  ASSERT_TRUE(at_17);
  EXPECT_FALSE(at_17->text.ends_with("deep"));
  // The 17 "level" texts from levels 0 to 16 are kept and joined by 16 newlines, while the failing
  // nested set at level 17 adds nothing.
  EXPECT_EQ(std::count(at_17->text.begin(), at_17->text.end(), '\n'), 16);  // 17 "level" texts
}

}  // namespace
}  // namespace pagefold
