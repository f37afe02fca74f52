/*
 * Tests the revision store reader by building small files with the `RevisionStore` fixture and
 * checking what `onestore::parse` (through `parsed`) or `walk_file_node_list` makes of them. The
 * fixture appends raw objects, which return `Ref`s (`stp` offset, `cb` length), and links file
 * node list fragments with `add_list`, `add_fragment`, `set_next` and `set_root` before `finish`
 * yields the bytes. The tests cover header rejection order, the declaration and reference forms
 * accepted, the depth-first walk order, and the once-only walking of each fragment. They also pin
 * the limits that stop hostile files: nesting depth, node budget, fragments per list and
 * property-set bytes. Last comes the reporting of files whose references or expected length reach
 * past their end.
 */
#include "readers/onestore.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "parsed.hpp"
#include "readers/guid.hpp"
#include "readers/read_section.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

using namespace fixture;

// Appends a text object to the store and returns a declaration node that points at it. The node is
// not in any list yet: its position comes from where the caller puts it, not from when it was
// made.
ByteVec decl_for(RevisionStore& store, std::string_view text, std::uint32_t id = node::kObjectDeclaration2RefCount) {
  return object_declaration(id, store.append(view(text_object(text))));
}

// A declaration the walk counts in `objects_seen` but that can never give text, used to count
// visited nodes.
ByteVec counted_only() { return file_node(node::kObjectDeclaration2RefCount, 0, {}); }  // 4 bytes, no reference

// The first 16 bytes hold the file type GUID, which byte 3 falls in, and bytes 48 to 63 hold the
// format GUID, which byte 50 falls in. Inputs under 1024 bytes fail on size before any GUID is
// looked at.
TEST(RevisionStoreHeader, SentencesInTestOrder) {
  ByteVec good = RevisionStore().finish();
  ByteVec wrong_type = good;
  wrong_type[3] = std::byte{0};
  ByteVec wrong_both = wrong_type;
  wrong_both[50] = std::byte{0};
  ByteVec packaging_guid = good;
  // A valid file with the packaging format GUID in the format slot is still refused by this reader
  // as a bad format.
  std::copy_n(reinterpret_cast<const std::byte*>(kPackagingFormatGuid.data()), 16, packaging_guid.begin() + 48);

  struct Case {
    const char* name;
    ByteVec bytes;
    // The exact error sentence expected, compared whole.
    std::string_view want;
  } cases[] = {
      {"empty", {}, sentences::kStoreTooSmall},
      {"63 bytes", ByteVec(good.begin(), good.begin() + 63), sentences::kStoreTooSmall},
      {"1023 bytes", ByteVec(good.begin(), good.begin() + 1023), sentences::kStoreTooSmall},
      {"zeros", ByteVec(1024), sentences::kStoreFormatGuid},
      {"format tested before type", wrong_both, sentences::kStoreFormatGuid},
      {"packaging format guid", packaging_guid, sentences::kStoreFormatGuid},
      {"file type", wrong_type, sentences::kStoreFileTypeGuid},
  };
  for (const auto& c : cases) {
    // Each case must fail, and with the sentence for the first check it breaks.
    const auto r = onestore::parse(view(c.bytes));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // Short inputs reach this reader through parse_auto as well.
  EXPECT_EQ(parse_auto(view(ByteVec(63, std::byte{0xFF}))).error(), sentences::kStoreTooSmall);
  // The packaging-GUID file still fails through `parse_auto`, and its error message does not
  // mention packaging.
  EXPECT_EQ(parse_auto(view(packaging_guid)).error().find("packaging"), std::string::npos);
}

// A root reference with zero length, or with an all-ones offset, is nil: the parse succeeds with
// nothing in it rather than failing.
TEST(RevisionStoreHeader, NilRootGivesAnEmptyResult) {
  RevisionStore toc(true);
  toc.set_root({0x400, 0});
  RevisionStore all_ones;
  all_ones.set_root({~std::uint64_t{0}, 64});
  for (auto* store : {&toc, &all_ones}) {
    const auto s = parsed(store->finish());
    // `is_toc` follows the flag the store was built with, independent of the nil root.
    EXPECT_EQ(s.is_toc, store == &toc);
    EXPECT_FALSE(s.is_packaging);
    EXPECT_FALSE(s.password_protected);
    EXPECT_EQ(s.objects_seen, 0u);
    EXPECT_TRUE(s.text_objects.empty());
  }
}

// Five declarations are counted but only four give text. A whitespace text is kept when it has a
// title, a whitespace-only title becomes no title, and the tab with no title is dropped.
TEST(RevisionStore, TextObjectsThroughTheManifestLists) {
  const auto s = parsed(revision_store_with_texts({{"Hello", "Title"},
                                                   {" ", "Only a title"},
                                                   {"No title", " \u3000"},
                                                   {"\t", std::nullopt},
                                                   {"Last", std::nullopt}}));
  EXPECT_EQ(s.objects_seen, 5u);
  ASSERT_EQ(s.text_objects.size(), 4u);
  EXPECT_EQ(s.text_objects[0].text, "Hello");
  EXPECT_EQ(s.text_objects[0].title, "Title");
  EXPECT_EQ(s.text_objects[1].text, " ");
  EXPECT_EQ(s.text_objects[1].title, "Only a title");
  EXPECT_EQ(s.text_objects[2].text, "No title");
  EXPECT_FALSE(s.text_objects[2].title);
  EXPECT_EQ(s.text_objects[3].text, "Last");
  EXPECT_FALSE(s.text_objects[0].read_only);
  EXPECT_FALSE(s.is_packaging);
  EXPECT_FALSE(s.is_toc);
  EXPECT_TRUE(s.attachments.empty());
  EXPECT_TRUE(s.catalogue.empty());
}

// Each declaration kind must be read with every reference encoding; stp and cb formats vary
// independently of each other and of the kind.
TEST(RevisionStore, DeclarationKindsAndReferenceForms) {
  struct Case {
    std::uint32_t id;
    unsigned stp_format, cb_format;
    bool read_only;
  } cases[] = {
      {node::kObjectDeclaration2RefCount, 0, 0, false},
      {node::kObjectDeclaration2LargeRefCount, 1, 1, false},
      {node::kReadOnlyObjectDeclaration2RefCount, 2, 2, true},
      {node::kReadOnlyObjectDeclaration2LargeRefCount, 3, 3, true},
      {node::kObjectDeclaration2RefCount, 0, 3, false},
      {node::kObjectDeclaration2RefCount, 2, 1, false},
  };
  for (const auto& c : cases) {
    RevisionStore store;
    // The object sits at an 8-aligned offset, so the formats 2 and 3 in the cases can express its
    // offset and length.
    const Ref object = store.append(view(text_object("text", "title")), 8);
    store.set_root(store.add_list({{object_declaration(c.id, object, 1, c.stp_format, c.cb_format)}}));
    const auto s = parsed(store.finish());
    ASSERT_EQ(s.text_objects.size(), 1u) << c.id << " " << c.stp_format << c.cb_format;
    EXPECT_EQ(s.text_objects[0].text, "text");
    EXPECT_EQ(s.text_objects[0].title, "title");
    // Only the two read-only declaration kinds set `read_only`.
    EXPECT_EQ(s.text_objects[0].read_only, c.read_only);
  }
}

// Each node here is counted as seen but gives no text. The cases are: base type 0 or 2 where 1 is
// needed, and a reference cut to 8 of its 12 bytes. Then an all-ones (nil) offset, a zero length,
// the top bit in the offset, an object running past the file, the top bit in a large-format
// length, and an object with no text property.
TEST(RevisionStore, DeclarationsWithoutUsableReferenceOnlyCount) {
  RevisionStore store;
  const Ref object = store.append(view(text_object("unreachable")));
  PropertySet numbers;
  numbers.u32(1, 2);
  const Ref no_text = store.append(view(object_prop_set(numbers)));
  // A value with only bit 63 set. Offsets or lengths carrying it are rejected rather than treated
  // as huge.
  const std::uint64_t top = std::uint64_t{1} << 63;
  const std::vector<ByteVec> nodes = {
      object_declaration(node::kObjectDeclaration2RefCount, object, 0),                         // BaseType 0
      object_declaration(node::kObjectDeclaration2RefCount, object, 2),                         // BaseType 2
      file_node(node::kObjectDeclaration2RefCount, 1, view(chunk_reference(object)).first(8)),  // 12 needed
      object_declaration(node::kObjectDeclaration2RefCount, {~std::uint64_t{0}, object.cb}),
      object_declaration(node::kObjectDeclaration2RefCount, {object.stp, 0}),
      object_declaration(node::kObjectDeclaration2RefCount, {object.stp | top, object.cb}),
      object_declaration(node::kObjectDeclaration2RefCount, {object.stp, 1'000'000}),
      object_declaration(node::kObjectDeclaration2LargeRefCount, {object.stp, object.cb | top}, 1, 0, 1),
      object_declaration(node::kObjectDeclaration2RefCount, no_text),
  };
  store.set_root(store.add_list({nodes}));
  const auto s = parsed(store.finish());
  EXPECT_EQ(s.objects_seen, nodes.size());
  EXPECT_TRUE(s.text_objects.empty());
}

// A list reference is followed as soon as it is met, before the nodes after it and before the next
// fragment of its own list. So A, then B and the inner C, then D, then E from the root list's
// second fragment.
TEST(RevisionStore, DepthFirstOrderAcrossListsAndFragments) {
  RevisionStore store;
  const Ref inner = store.add_list({{decl_for(store, "C")}});
  const Ref middle = store.add_list({{decl_for(store, "B"), list_reference(node::kObjectGroupListReference, inner)}});
  // These declarations are appended after `middle` was built; only their place in the root list
  // decides the output order.
  ByteVec d = decl_for(store, "D"), e = decl_for(store, "E"), a = decl_for(store, "A");
  const Ref root = store.add_list({{a, list_reference(node::kRevisionManifestListReference, middle), d}, {e}});
  store.set_root(root);
  EXPECT_EQ(texts(parsed(store.finish())), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

// Only references whose kind the walk follows, with base type 2, lead anywhere. The object space
// manifest reference here carries base type 1, the file data store reference's list is not walked,
// and the filler node is skipped over.
TEST(RevisionStore, ListReferencesNeedBaseType2AndOtherNodesAreSteppedOver) {
  RevisionStore store;
  const Ref wrong_base = store.add_list({{decl_for(store, "wrong base type")}});
  const Ref file_data = store.add_list({{decl_for(store, "file data store")}});
  // Pads the store so the next bytes start on a multiple of 8, which the compressed reference
  // forms below need.
  store.append({}, 8);
  const ByteVec decl = decl_for(store, "compressed");
  store.append({}, 8);
  // The fragment's length is 16 header bytes, the node and 20 trailer bytes, rounded up to a
  // multiple of 8 so a compressed (format 2) length can hold it.
  const Ref compressed = store.add_fragment({decl}, kNilRef, (16 + decl.size() + 20 + 7) / 8 * 8);
  store.set_root(
      store.add_list({{file_node(node::kObjectSpaceManifestListReference, 1, view(chunk_reference(wrong_base))),
                       list_reference(node::kFileDataStoreListReference, file_data), filler_node(40),
                       list_reference(node::kObjectGroupListReference, compressed, 2, 2)}}));
  EXPECT_EQ(texts(parsed(store.finish())), (std::vector<std::string>{"compressed"}));
}

// The flag is set by the encryption key node even inside a nested list, and the walk still reads
// declarations rather than stopping.
TEST(RevisionStore, EncryptionKeyNodeAnywhereSetsThePasswordFlag) {
  RevisionStore store;
  const Ref nested = store.add_list({{filler_node(), encryption_key_node()}});
  store.set_root(
      store.add_list({{decl_for(store, "still read"), list_reference(node::kRevisionManifestListReference, nested)}}));
  const auto s = parsed(store.finish());
  EXPECT_TRUE(s.password_protected);
  EXPECT_EQ(texts(s), (std::vector<std::string>{"still read"}));
}

// Every loop shape is tried: a list referenced twice, a fragment whose next is itself, two
// fragments pointing at each other, and a list pointing back at the root fragment. Each is walked
// once, so the output has no repeats and the walk ends.
TEST(RevisionStore, EachFragmentIsWalkedOnce) {
  RevisionStore store;
  const Ref shared = store.add_list({{decl_for(store, "shared")}});
  const Ref self = store.add_fragment({decl_for(store, "self")});
  store.set_next(self, self);
  const Ref ping = store.add_fragment({decl_for(store, "ping")});
  const Ref pong = store.add_fragment({decl_for(store, "pong")}, ping);
  store.set_next(ping, pong);

  // The root list and a list whose reference points back at the root fragment.
  const ByteVec root_decl = decl_for(store, "root");
  const ByteVec back_decl = decl_for(store, "back");
  // A list reference's size does not depend on the `Ref` it holds, so an empty one measures it.
  const std::uint64_t ref_size = list_reference(node::kObjectGroupListReference, {}).size();
  const std::uint64_t back_at = store.bytes().size();
  // The root fragment will be laid out right after `back`. `back` takes a 16-byte header, its
  // declaration, one reference and a 20-byte trailer. The root itself takes the header, its
  // declaration, four references and the trailer.
  const Ref root_ref{back_at + 16 + back_decl.size() + ref_size + 20, 16 + root_decl.size() + 4 * ref_size + 20};
  const Ref back = store.add_fragment({back_decl, list_reference(node::kObjectGroupListReference, root_ref)});
  const Ref root = store.add_fragment({root_decl, list_reference(node::kObjectGroupListReference, shared),
                                       list_reference(node::kObjectGroupListReference, shared),
                                       list_reference(node::kObjectGroupListReference, self),
                                       list_reference(node::kObjectGroupListReference, back)});
  // Confirms the precomputed layout, or the back reference would not hit the root fragment.
  ASSERT_EQ(root.stp, root_ref.stp);
  ASSERT_EQ(root.cb, root_ref.cb);
  store.set_next(root, ping);
  store.set_root(root);
  // The root is walked first and skipped when `back` points at it again. `pong`'s next brings back
  // `ping`, which is already walked.
  EXPECT_EQ(texts(parsed(store.finish())),
            (std::vector<std::string>{"root", "shared", "self", "back", "ping", "pong"}));
}

// A fragment is walked once wherever references to it come from and whatever length they
// give it: one bit for each place a fragment may start keeps millions of references small.
TEST(RevisionStore, AFragmentIsWalkedOnceWhateverLengthAReferenceGives) {
  // Added with a length of 200 so a reference 8 bytes shorter still covers a whole fragment.
  RevisionStore store;
  const Ref shared = store.add_fragment({decl_for(store, "shared")}, kNilRef, 200);
  const Ref shorter{shared.stp, shared.cb - 8};
  store.set_root(store.add_fragment({list_reference(node::kObjectGroupListReference, shared),
                                     list_reference(node::kObjectGroupListReference, shorter),
                                     list_reference(node::kObjectGroupListReference, shared)}));
  // The shorter reference and the repeat of `shared` are both skipped: marking goes by starting
  // offset, not by length.
  EXPECT_EQ(texts(parsed(store.finish())), std::vector<std::string>{"shared"});

  // Only what is walked is marked: a reference that fails a test leaves the place free.
  RevisionStore later;
  const Ref fragment = later.add_fragment({decl_for(later, "later")});
  // A length of 19 is below the 20-byte minimum, so the first reference is refused without marking
  // the offset and the second still walks it.
  later.set_root(later.add_fragment({list_reference(node::kObjectGroupListReference, {fragment.stp, 19}),
                                     list_reference(node::kObjectGroupListReference, fragment)}));
  EXPECT_EQ(texts(parsed(later.finish())), std::vector<std::string>{"later"});
}

TEST(RevisionStore, FragmentSizeBoundaries) {
  RevisionStore store;
  // 16 header bytes, the 4-byte node and the 20 trailer bytes make 40.
  const Ref forty = store.add_fragment({counted_only()});
  ASSERT_EQ(forty.cb, 40u);
  // A 39-byte fragment: too short for any node, but its next reference is followed.
  ByteVec raw;
  put_u64(raw, onestore::kFragmentMagic);
  put_u64(raw, 0);
  put(raw, view(bytes_of({0x00, 0x00, 0x00})));
  put_u64(raw, forty.stp);
  put_u32(raw, static_cast<std::uint32_t>(forty.cb));
  put_u64(raw, 0);
  const Ref thirty_nine = store.append(view(raw));
  ASSERT_EQ(thirty_nine.cb, 39u);
  store.set_root(thirty_nine);
  // The one counted node comes from the 40-byte fragment reached through the next reference.
  EXPECT_EQ(parsed(store.finish()).objects_seen, 1u);
}

// When the next fragment of a list is bad, the walk stops that list only. The root counts its
// first node, walks `first` (one node), stops at the damaged follower, then goes on to the root's
// second fragment for its node: 3 in all.
TEST(RevisionStore, DamagedFragmentsEndTheirListButKeepWhatCameBefore) {
  struct Case {
    const char* name;
    std::function<Ref(RevisionStore&)> second;  // the next fragment after a good one
  };
  const std::uint64_t top = std::uint64_t{1} << 63;
  Case cases[] = {
      {"bad magic",
       [](RevisionStore& s) {
         Ref r = s.add_fragment({counted_only()});
         // Spoils the first byte of the fragment's leading magic.
         s.bytes()[r.stp] = std::byte{0};
         return r;
       }},
      {"shorter than 16",
       [](RevisionStore& s) {
         // A length below the 16 header bytes.
         return Ref{s.add_fragment({}).stp, 15};
       }},
      {"between 16 and 20",
       [](RevisionStore& s) {
         // Enough for a header but not the 20-byte trailer.
         return Ref{s.add_fragment({}).stp, 19};
       }},
      {"past the end of the file",
       [](RevisionStore& s) {
         // Starts 8 bytes before the end and claims 64, so it runs 56 bytes past it.
         return Ref{s.bytes().size() - 8, 64};
       }},
      {"top bit in stp",
       [top](RevisionStore& s) {
         return Ref{s.add_fragment({counted_only()}).stp | top, 40};
       }},
  };
  for (auto& c : cases) {
    RevisionStore store;
    const Ref first = store.add_fragment({counted_only()});
    store.set_next(first, c.second(store));
    const Ref root =
        store.add_list({{counted_only(), list_reference(node::kObjectGroupListReference, first)}, {counted_only()}});
    store.set_root(root);
    // Root: 2 declarations; the damaged list: only its first fragment's declaration.
    EXPECT_EQ(parsed(store.finish()).objects_seen, 3u) << c.name;
  }
}

// Each stopper ends the nodes of its fragment, so the node after it is never counted, but the next
// fragment is still reached. The stoppers are a terminator, a size under the 4-byte node header,
// and a size overrunning the fragment. That counts the first node plus the second fragment's node,
// 2.
TEST(RevisionStore, NodeLoopEndsButNextFragmentIsFollowed) {
  struct Case {
    const char* name;
    ByteVec stopper;
  } cases[] = {
      {"chunk terminator", chunk_terminator()},
      {"size zero", file_node_with_size(node::kObjectDeclaration2RefCount, 0, 0)},
      {"size three", file_node_with_size(node::kObjectDeclaration2RefCount, 3, 0)},
      {"runs past the node area", file_node_with_size(node::kObjectDeclaration2RefCount, 200, 0)},
  };
  for (const auto& c : cases) {
    RevisionStore store;
    store.set_root(store.add_list({{counted_only(), c.stopper, counted_only()}, {counted_only()}}));
    EXPECT_EQ(parsed(store.finish()).objects_seen, 2u) << c.name;
  }
}

TEST(RevisionStore, ListsNestedDeeperThan64AreNotFollowed) {
  RevisionStore store;
  Ref below = kNilRef;
  // Builds from the deepest fragment up. `kNilRef` has a zero length, so the deepest gets no
  // reference and each one above references the one below it.
  for (int depth = 66; depth >= 0; --depth) {
    std::vector<ByteVec> nodes{counted_only()};
    if (below.cb) nodes.push_back(list_reference(node::kObjectGroupListReference, below));
    below = store.add_fragment(nodes);
  }
  store.set_root(below);
  EXPECT_EQ(parsed(store.finish()).objects_seen, 65u);  // depths 0 to 64
}

// The budget is spent on every node looked at, terminator included, not just on declarations. For
// example, a budget of 2 is used by the first declaration and the terminator, so the next fragment
// is never reached. A budget of 3 allows one of its three nodes.
TEST(RevisionStore, NodeBudgetCountsEveryExaminedNode) {
  RevisionStore store;
  const Ref second = store.add_fragment({counted_only(), counted_only(), counted_only()});
  const Ref first = store.add_fragment({counted_only(), chunk_terminator()}, second);
  const auto file = store.finish();
  const struct {
    std::uint64_t budget;
    std::uint64_t seen;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {100, 4}};
  for (const auto& c : cases) {
    onestore::Walk walk;
    walk.data = view(file);
    walk.node_budget = c.budget;
    // Called directly at depth 0 so the budget can be set; `parse` uses its own.
    onestore::walk_file_node_list(walk, first.stp, first.cb, 0);
    EXPECT_EQ(walk.objects_seen, c.seen) << "budget " << c.budget;
  }
}

TEST(RevisionStore, FiveMillionNodesEndTheWalk) {
  // Two nodes in the root fragment, then the fillers of a nested list; the tail fragment's
  // declaration is the 5,000,000th node only when there are budget - 3 fillers.
  for (const std::uint64_t fillers : {5'000'000u - 3, 5'000'000u - 2}) {
    RevisionStore store;
    const Ref object = store.append(view(text_object("first")));
    const Ref late = store.append(view(text_object("last")));
    // A single fragment holding only the filler nodes, referenced from the root as a nested list.
    const Ref big = store.add_fragment_bytes(view(repeat(filler_node(), fillers)));
    const Ref tail = store.add_fragment({object_declaration(node::kObjectDeclaration2RefCount, late)});
    store.set_root(store.add_fragment({object_declaration(node::kObjectDeclaration2RefCount, object),
                                       list_reference(node::kObjectGroupListReference, big)},
                                      tail));
    const auto s = parsed(store.finish());
    // With budget - 3 fillers, the root's two nodes and the fillers use budget - 1, leaving
    // exactly one node for the tail's declaration.
    if (fillers == 5'000'000u - 3) {
      EXPECT_EQ(texts(s), (std::vector<std::string>{"first", "last"}));
    } else {
      // One filler more uses the whole budget inside the nested list. The walk then ends entirely,
      // not just that list, so the tail is never read.
      EXPECT_EQ(texts(s), (std::vector<std::string>{"first"}));
      EXPECT_EQ(s.objects_seen, 1u);
    }
  }
}

TEST(RevisionStore, SharedPropertySetsCannotMultiplyTheText) {
  // 400 declarations of one 64 KiB property set would decode 25 MiB from a 75 KiB file.
  RevisionStore store;
  // 32 KiB of characters makes a property set of about 64 KiB.
  const Ref big = store.append(view(text_object(std::string(32 * 1024, 'a'))));
  const ByteVec small = text_object("small");
  const Ref little = store.append(view(small));
  ByteVec nodes = repeat(object_declaration(node::kObjectDeclaration2RefCount, big), 400);
  put(nodes, view(object_declaration(node::kObjectDeclaration2RefCount, little)));
  store.set_root(store.add_fragment_bytes(view(nodes)));
  const auto file = store.finish();
  const auto s = parsed(file);
  EXPECT_EQ(s.objects_seen, 401u);
  // Extraction may spend twice the file's size in property-set bytes.
  const std::size_t fitting = 2 * file.size() / big.cb;
  // The cap skips objects that no longer fit rather than ending extraction, so the small set after
  // them is still decoded.
  ASSERT_EQ(s.text_objects.size(), fitting + 1);  // the small one after them still fits
  EXPECT_EQ(s.text_objects.back().text, "small");
}

TEST(RevisionStore, AListUsesAtMost100000Fragments) {
  RevisionStore store;
  // 100,001 fragments chained into one list, one counted node each; the last is past the limit.
  std::vector<std::vector<ByteVec>> fragments(100'001, {counted_only()});
  store.set_root(store.add_list(fragments));
  EXPECT_EQ(parsed(store.finish()).objects_seen, 100'000u);
}

// The header's expected length, and every reference the walk meets, may show that the file
// ends too early; the largest end declared is what it needs. What lies before still counts.
// A header length the file does not fall short of says the file is whole: a reference past
// its end is then a bad one.
TEST(RevisionStore, FilesReachingPastTheirEndAreNoticed) {
  // For each case the list is a kept declaration and then one node that may reach past the end.
  // The case's `finish` step may then rewrite the header's expected length.
  struct Case {
    const char* name;
    std::function<ByteVec(RevisionStore&)> after_kept;  // the node after the kept declaration
    std::function<void(RevisionStore&)> finish;
    std::uint64_t needed;  // 0: nothing past the end
    // True when the header's expected length is no greater than the file size, so the report
    // treats the file as complete and the far reference as bad.
    bool whole = false;
  };
  const auto nothing = [](RevisionStore&) { return filler_node(); };
  const auto no_change = [](RevisionStore&) {};
  const auto declaration = [](Ref ref) {
    return [ref](RevisionStore&) { return object_declaration(node::kObjectDeclaration2RefCount, ref); };
  };
  const std::uint64_t top = std::uint64_t{1} << 63;
  // `needed` is the largest end seen: stp + cb for a reference, or the expected length. "the
  // larger end wins" picks 30,300 over 30,200.
  const Case cases[] = {
      {"whole, no expected length", nothing, no_change, 0},
      {"whole, expected length equal", nothing,
       [](RevisionStore& s) { set_expected_length(s.bytes(), s.bytes().size()); }, 0},
      {"longer than expected", nothing,
       [](RevisionStore& s) { set_expected_length(s.bytes(), s.bytes().size() - 100); }, 0},
      {"expected length beyond", nothing, [](RevisionStore& s) { set_expected_length(s.bytes(), 50'000); }, 50'000},
      {"list reference past the end",
       [](RevisionStore&) {
         return list_reference(node::kObjectGroupListReference, Ref{40'000, 100});
       },
       no_change, 40'100},
      {"object past the end", declaration({30'000, 300}), no_change, 30'300},
      {"an object partly past the end", declaration({1024, 20'000}), no_change, 21'024},
      {"the larger end wins", declaration({30'000, 300}),
       [](RevisionStore& s) { set_expected_length(s.bytes(), 30'200); }, 30'300},
      {"whole, a list reference past the end",
       [](RevisionStore&) {
         return list_reference(node::kObjectGroupListReference, Ref{40'000, 100});
       },
       [](RevisionStore& s) { set_expected_length(s.bytes(), s.bytes().size()); }, 40'100, true},
      {"longer than expected, an object past the end", declaration({30'000, 300}),
       [](RevisionStore& s) { set_expected_length(s.bytes(), 1024); }, 30'300, true},
      // Damage of another kind says nothing about the file's length.
      {"top bit set", declaration({top | 8, 300}), no_change, 0},
      {"nil reference", declaration(kNilRef), no_change, 0},
  };
  for (const auto& c : cases) {
    RevisionStore store;
    const ByteVec kept = decl_for(store, "kept");
    const ByteVec second = c.after_kept(store);
    store.set_root(store.add_list({{kept, second}}));
    c.finish(store);
    // Taken after `finish` edits the header, before `store.finish()`; `past_end->size` must match
    // it.
    const std::uint64_t size = store.bytes().size();
    const auto s = parsed(store.finish());
    EXPECT_EQ(texts(s), std::vector<std::string>{"kept"}) << c.name;
    if (c.needed == 0) {
      EXPECT_FALSE(s.past_end) << c.name;
      continue;
    }
    ASSERT_TRUE(s.past_end) << c.name;
    EXPECT_EQ(s.past_end->whole, c.whole) << c.name;
    EXPECT_EQ(s.past_end->size, size) << c.name;
    EXPECT_EQ(s.past_end->needed, c.needed) << c.name;
  }

  // A next fragment past the end ends its list after what the first fragment held.
  RevisionStore store;
  const ByteVec kept = decl_for(store, "kept");
  const Ref list = store.add_fragment({kept});
  store.set_next(list, Ref{store.bytes().size() - 8, 64});
  store.set_root(list);
  const auto s = parsed(store.finish());
  EXPECT_EQ(texts(s), std::vector<std::string>{"kept"});
  ASSERT_TRUE(s.past_end);
  // The next reference starts 8 bytes before the end with length 64, so the file needs 56 bytes
  // more.
  EXPECT_EQ(s.past_end->needed, store.bytes().size() + 56);
}

}  // namespace
}  // namespace pagefold
