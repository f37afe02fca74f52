// Writes the parse fuzzer's seed corpus into a folder: small synthetic sections, one for each
// file node kind, reference format, property type, stream object kind, header form and
// hyperlink shape the readers know, in both layouts. Small inputs keep the fuzzer fast; the
// mutations then start from every branch of the readers instead of a few large real files.
//
//   make_fuzz_seeds <folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "section_builder.hpp"

namespace fx = pagefold::fixture;

namespace {

// Each add writes the bytes to the folder as the name plus ".one" and counts it only after
// write_file returns, so a write that throws is never counted; main prints the count at the end.
class Seeds {
 public:
  explicit Seeds(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void add(const std::string& name, const fx::ByteVec& bytes) {
    fx::write_file(folder_ / (name + ".one"), fx::view(bytes));
    ++count_;
  }
  int count() const { return count_; }

 private:
  std::filesystem::path folder_;
  // Number of seeds written so far; read only through count().
  int count_ = 0;
};

// A revision store whose object group list holds `nodes`, reached through the usual chain
// of list references in the given reference formats.
fx::ByteVec store_with_nodes(fx::RevisionStore& store, std::vector<fx::ByteVec> nodes, unsigned stp = 0,
                             unsigned cb = 0) {
  // The terminator goes after the caller's nodes, so the group list always ends with it; the
  // vector is taken by value, so the caller's copy is untouched.
  nodes.push_back(fx::chunk_terminator());
  // Values 2 and 3 in either format are treated as the compressed ones, which need 8-byte
  // alignment; formats 0 and 1 keep byte alignment.
  const std::uint64_t align = (stp >= 2 || cb >= 2) ? 8 : 1;
  const auto add = [&](const std::vector<fx::ByteVec>& list) {
    fx::ByteVec laid_out;
    for (const auto& n : list) fx::put(laid_out, fx::view(n));
    // The compressed formats count in units of 8 bytes: place and size the fragment to suit.
    store.append({}, align);
    // Rounds overhead plus payload up to a multiple of align: if they come to 45 bytes, align 8
    // gives (45 + 7) / 8 * 8 = 48, while align 1 leaves 45.
    const std::uint64_t size = (fx::kFragmentOverhead + laid_out.size() + align - 1) / align * align;
    return store.add_fragment_bytes(fx::view(laid_out), fx::kNilRef, size);
  };
  // The chain is built from the inside out, because each list reference needs the Ref of the list
  // it points to: group, then revision manifest, then object space manifest, which becomes the
  // root.
  const fx::Ref group = add(nodes);
  // Only the list references get stp and cb; the nodes the caller passed keep whatever formats
  // they were built with.
  const fx::Ref revision =
      add({fx::filler_node(), fx::list_reference(fx::node::kObjectGroupListReference, group, stp, cb)});
  const fx::Ref space = add({fx::list_reference(fx::node::kRevisionManifestListReference, revision, stp, cb)});
  store.set_root(add({fx::list_reference(fx::node::kObjectSpaceManifestListReference, space, stp, cb)}));
  return store.finish();
}

// One object appended to a fresh store and declared with the given node kind, in the default
// reference formats.
fx::ByteVec store_with_object(const fx::ByteVec& object, std::uint32_t declaration) {
  fx::RevisionStore store;
  const fx::Ref ref = store.append(fx::view(object));
  return store_with_nodes(store, {fx::object_declaration(declaration, ref)});
}

// The packaged counterpart of store_with_object: one declaration with id 1 and one object's data;
// each end() closes the innermost open element, so the last two close the data element and then
// the package.
fx::ByteVec packaging_with_object(const fx::ByteVec& object) {
  fx::Packaging p;
  p.begin_package().begin_data_element().begin_declarations().declare(1).end();
  p.begin_group_data().object_data(fx::view(object)).end();
  p.end().end();
  return p.finish();
}

void revision_store_seeds(Seeds& seeds) {
  seeds.add("rs-texts", fx::revision_store_with_texts({{"Page text", "Title"}, {"More text", std::nullopt}}));
  seeds.add("rs-toc", fx::revision_store_with_texts({{"Contents", "Notebook"}}, true));

  // The declaration node kinds, read-only or not, with the plain and large reference counts; each
  // gets the same text object.
  const std::pair<const char*, std::uint32_t> declarations[] = {
      {"rs-decl-a4", fx::node::kObjectDeclaration2RefCount},
      {"rs-decl-a5", fx::node::kObjectDeclaration2LargeRefCount},
      {"rs-decl-c4", fx::node::kReadOnlyObjectDeclaration2RefCount},
      {"rs-decl-c5", fx::node::kReadOnlyObjectDeclaration2LargeRefCount},
  };
  for (const auto& [name, id] : declarations) seeds.add(name, store_with_object(fx::text_object("Body", "Head"), id));

  // Sixteen seeds, one for each pairing of stp and cb from 0 to 3, named by the two digits: stp 2
  // and cb 1 give "rs-ref-21", laid out with 8-byte alignment.
  for (unsigned stp = 0; stp < 4; ++stp) {
    for (unsigned cb = 0; cb < 4; ++cb) {
      fx::RevisionStore store;
      // The object is placed on an 8-byte boundary in every pairing, so the compressed formats can
      // reach it too.
      const fx::Ref ref = store.append(fx::view(fx::text_object("Formats", "Refs")), 8);
      seeds.add("rs-ref-" + std::to_string(stp) + std::to_string(cb),
                store_with_nodes(
                    store, {fx::object_declaration(fx::node::kObjectDeclaration2RefCount, ref, 1, stp, cb)}, stp, cb));
    }
  }

  {
    fx::RevisionStore store;
    const fx::Ref ref = store.append(fx::view(fx::text_object("Locked", "Secret")));
    // The encryption key node stands in the group list ahead of the declaration.
    seeds.add("rs-encrypted",
              store_with_nodes(store, {fx::encryption_key_node(),
                                       fx::object_declaration(fx::node::kObjectDeclaration2RefCount, ref)}));
  }
  {
    fx::RevisionStore store;
    // The file data store list holds only a terminator; it is built before the object and reached
    // from the group list.
    const fx::Ref files = store.add_list({{fx::chunk_terminator()}});
    const fx::Ref ref = store.append(fx::view(fx::text_object("Stored", "Files")));
    seeds.add(
        "rs-file-data-store",
        store_with_nodes(store, {fx::list_reference(fx::node::kFileDataStoreListReference, files), fx::filler_node(12),
                                 fx::object_declaration(fx::node::kObjectDeclaration2RefCount, ref)}));
  }
  {
    // One list in two fragments.
    fx::RevisionStore store;
    const fx::Ref a = store.append(fx::view(fx::text_object("First", "One")));
    const fx::Ref b = store.append(fx::view(fx::text_object("Second", "Two")));
    // Two inner vectors make one list spread over two fragments; only the second carries the
    // terminator, so a reader must follow on from the first.
    const fx::Ref group =
        store.add_list({{fx::object_declaration(fx::node::kObjectDeclaration2RefCount, a)},
                        {fx::object_declaration(fx::node::kObjectDeclaration2RefCount, b), fx::chunk_terminator()}});
    const fx::Ref revision = store.add_list({{fx::list_reference(fx::node::kObjectGroupListReference, group)}});
    const fx::Ref space = store.add_list({{fx::list_reference(fx::node::kRevisionManifestListReference, revision)}});
    store.set_root(store.add_list({{fx::list_reference(fx::node::kObjectSpaceManifestListReference, space)}}));
    seeds.add("rs-two-fragments", store.finish());
  }
  {
    // The header claims 4096 bytes more than the file holds.
    fx::ByteVec cut = fx::revision_store_with_texts({{"Cut", "Short"}});
    fx::set_expected_length(cut, cut.size() + 4096);
    seeds.add("rs-expected-length", cut);
    // Seeds.add has already written the first seed, so only "rs-cut" loses its last 40 bytes; it
    // also keeps the inflated expected length.
    cut.resize(cut.size() - 40);
    seeds.add("rs-cut", cut);
  }
  {
    // A whole file (its header says so) with one reference past its end.
    fx::RevisionStore store;
    // The object is appended while the arguments are evaluated, before store_with_nodes builds the
    // lists; the second node points at offset 2^40, far beyond any bytes the store holds.
    fx::ByteVec whole = store_with_nodes(
        store, {fx::object_declaration(fx::node::kObjectDeclaration2RefCount,
                                       store.append(fx::view(fx::text_object("Kept", "Whole")))),
                fx::list_reference(fx::node::kObjectGroupListReference, {std::uint64_t{1} << 40, 64})});
    // Here the expected length matches the real size exactly, unlike "rs-expected-length".
    fx::set_expected_length(whole, whole.size());
    seeds.add("rs-whole-bad-reference", whole);
  }
  {
    fx::RevisionStore store;
    // The declaration points at offset 4096 although no object was appended to this store.
    seeds.add("rs-past-end",
              store_with_nodes(store, {fx::object_declaration(fx::node::kObjectDeclaration2RefCount, {4096, 64})}));
  }
  {
    fx::RevisionStore store;
    const fx::Ref ref = store.append(fx::view(fx::text_object("Bad size", "Node")));
    // A valid declaration is followed by a node of the same kind made by file_node_with_size.
    seeds.add("rs-bad-node-size",
              store_with_nodes(store, {fx::object_declaration(fx::node::kObjectDeclaration2RefCount, ref),
                                       fx::file_node_with_size(fx::node::kObjectDeclaration2RefCount, 0x1FFF, 1)}));
  }
}

// The property shapes the text extraction walks, each as one object.
std::vector<std::pair<std::string, fx::ByteVec>> property_objects() {
  std::vector<std::pair<std::string, fx::ByteVec>> out;
  // Wraps each property set as one object; main writes each in both layouts, adding the "rs-" and
  // "pkg-" prefixes.
  const auto set = [&](const std::string& name, const fx::PropertySet& s) {
    out.emplace_back(name, fx::object_prop_set(s));
  };
  set("prop-page-title", fx::PropertySet().page_title("Page title").unicode_text("Text"));
  set("prop-extended-ascii", fx::PropertySet().extended_ascii(fx::bytes_of("Caf\xE9 au lait")).title("Latin"));
  // Every property type of a fixed size, with that many bytes of data.
  constexpr std::pair<std::uint32_t, std::size_t> kFixed[] = {{0x1, 0}, {0x2, 0}, {0x3, 1}, {0x4, 2},
                                                              {0x5, 4}, {0x6, 8}, {0x8, 0}, {0x9, 4},
                                                              {0xA, 0}, {0xB, 4}, {0xC, 0}, {0xD, 4}};
  fx::PropertySet sizes;
  // Each fixed type gets an id built from 0x100 plus the type: type 0x5 is written with four bytes
  // of 0x11. A reader that misjudges any width would then misread the text that follows.
  for (const auto& [type, width] : kFixed)
    sizes.raw(fx::prop::id(0x100 + type, type), fx::view(fx::ByteVec(width, std::byte{0x11})));
  sizes.unicode_text("After every fixed size");
  set("prop-fixed-sizes", sizes);
  set("prop-nested", fx::PropertySet().nested(fx::PropertySet().unicode_text("Inside").title("Nested")));
  set("prop-array", fx::PropertySet().array({fx::PropertySet().unicode_text("One"), fx::PropertySet().title("Two")}));
  set("prop-empty-array", fx::PropertySet().array({}).unicode_text("Empty array"));
  {
    fx::ByteVec streams;
    fx::put_u32(streams, 2);  // two OIDs, then an OSIDs stream with extended streams
    fx::put_u32(streams, 0x11);
    fx::put_u32(streams, 0x22);
    fx::put_u32(streams, 0x40000001);
    fx::put_u32(streams, 0x33);
    fx::put_u32(streams, 1);  // context ids
    fx::put_u32(streams, 0x44);
    // The id streams go in ahead of the property set.
    out.emplace_back("prop-id-streams",
                     fx::object_prop_set(fx::view(streams), fx::PropertySet().unicode_text("Ids").title("Streams")));
  }
  return out;
}

void packaging_seeds(Seeds& seeds) {
  seeds.add("pkg-texts", fx::packaging_with({{"Page text", "Title"}, {"More text", std::nullopt}}));
  seeds.add("pkg-toc", fx::packaging_with({{"Contents", "Notebook"}}, {}, true));
  // One seed for each file signature, each with a 64-byte blob.
  for (const char* kind : {"PNG", "JPEG", "GIF", "BMP", "PDF", "WMF", "EMF", "ZIP/Office", "OLE-document",
                           "MP4/ISO-media", "WAV", "WEBP", "unknown"}) {
    std::string name = kind;
    // A slash would turn the file name into a subfolder path: "ZIP/Office" becomes
    // "pkg-blob-ZIP-Office".
    for (char& c : name)
      if (c == '/') c = '-';
    seeds.add("pkg-blob-" + name, fx::packaging_with({{"With a file", "Files"}}, {fx::signature_blob(kind, 64)}));
  }
  seeds.add("pkg-blob-tiny-png", fx::packaging_with({{"Picture", "Pictures"}}, {fx::tiny_png()}));
  {
    fx::Packaging p;
    // Id 1 is declared twice, with id 2 between.
    p.begin_package().begin_data_element().begin_declarations().declare(1).declare(2).declare(1).end();
    // Excluded data and an object of kind 0x17 come before the only text object in the group data.
    p.begin_group_data().excluded_data();
    p.object(0x17, fx::view(fx::bytes_of({0, 0, 0})));
    p.object_data(fx::view(fx::text_object("After the skipped ones", "Skips"))).end();
    p.end().end();
    seeds.add("pkg-excluded-and-17", p.finish());
  }
  {
    // Every Extended GUID size and the 9-byte compact integer in declarations.
    fx::Packaging p;
    p.begin_package().begin_data_element().begin_declarations();
    // Five GUID sizes, hence five text objects below; only size 21 also uses the 9-byte compact
    // integer, the others use the short form.
    for (std::size_t size : {1u, 17u, 18u, 19u, 21u}) {
      fx::ByteVec data = fx::extended_guid(size);
      fx::put(data, fx::view(size == 21 ? fx::compact_u64_9(1) : fx::compact_u64(1)));
      fx::put(data, fx::view(fx::compact_u64(300)));
      p.object(fx::stream::kObjectDeclare, fx::view(data));
    }
    p.end().begin_group_data();
    for (int i = 0; i < 5; ++i) p.object_data(fx::view(fx::text_object("Guid " + std::to_string(i), "Guids")));
    p.end().end().end();
    seeds.add("pkg-guid-sizes", p.finish());
  }
  {
    fx::Packaging p;
    p.begin_package();
    // The data element, declarations and group data are all opened with the 32-bit header form and
    // closed with end(true).
    p.object(fx::stream::kDataElement, {}, true, fx::Header::Bits32);
    p.object(fx::stream::kObjectGroupDeclarations, {}, true, fx::Header::Bits32).declare(1).end(true);
    p.object(fx::stream::kObjectGroupData, {}, true, fx::Header::Bits32);
    p.object_data(fx::view(fx::text_object("Wide headers", "Wide"))).end(true);
    p.end(true).end(true);
    seeds.add("pkg-wide-headers", p.finish());
  }
  {
    // A text long enough for the large-length header form.
    const std::string text(0x4000, 'x');
    seeds.add("pkg-large-length", fx::packaging_with({{text, "Large"}}));
  }
  {
    fx::ByteVec cut = fx::packaging_with({{"Cut short", "Cut"}});
    // Drops the last 12 bytes of a well-formed package.
    cut.resize(cut.size() - 12);
    seeds.add("pkg-cut", cut);
    fx::ByteVec open = fx::packaging_with({{"Never closed", "Open"}});
    // Only the last byte goes, so the package is never closed.
    open.pop_back();
    seeds.add("pkg-unclosed", open);
  }
  {
    // Closed as real packages are, then padded; once more with a length past the end.
    fx::ByteVec closed = fx::packaging_with({{"Closed", "Package"}});
    // Six bytes appended after the package closes, kept as given.
    fx::put(closed, fx::view(fx::bytes_of({0xEB, 0x01, 0, 0, 0, 0})));
    seeds.add("pkg-closed", closed);
    fx::Packaging p;
    p.begin_package().begin_data_element().declare(1).object_data(fx::view(fx::text_object("Kept", "Whole")));
    // Per the comment above, a length of 2^40 written in the 9-byte compact form, far past the end
    // of the file.
    p.raw(fx::view(fx::bytes_of({0x12, 0x00, 0xFE, 0xFF}))).raw(fx::view(fx::compact_u64_9(std::uint64_t{1} << 40)));
    p.raw(fx::view(fx::bytes_of({0x41, 0x41, 0x55, 0xEB, 0x01, 0, 0})));
    seeds.add("pkg-whole-bad-length", p.finish());
  }
  {
    fx::Packaging p;
    // One data element declares a blob; the next holds the blob and a reference to it.
    p.begin_package().begin_data_element().declare_blob().end();
    p.begin_data_element().blob(fx::view(fx::tiny_png())).blob_reference().end().end();
    seeds.add("pkg-blob-declarations", p.finish());
  }
}

// Hyperlink field codes: U+FDDF, HYPERLINK "address", then the visible text.
void link_seeds(Seeds& seeds) {
  // The prefix every hyperlink field shares; a closing quote ends the address and the visible text
  // follows it.
  const std::string m = "\uFDDFHYPERLINK \"";
  struct Shape {
    const char* name;
    std::string text;
    std::optional<std::string> title;
  };
  // The first two shapes put the link in the title rather than the text.
  const std::vector<Shape> shapes{
      {"title-only-link", "Body", m + "http://title-only.example\""},
      {"link-in-title", "Body", "See " + m + "http://t.example\"the title"},
      {"link-with-text", "Before " + m + "http://a.example\"the site after", "Links"},
      {"exact-address", m + "http://a.com\"http://a.com", "Links"},
      {"address-then-space", m + "http://a.com\"http://a.com and more", "Links"},
      {"address-prefix", m + "http://a.com\"http://a.com/page", "Links"},
      {"address-with-angle", m + "http://bank.example> <http://evil.example\"Bank", "Links"},
      {"address-with-space", m + "http://a b.example\"Spaced", "Links"},
      {"empty-address", m + "\"Nothing", "Links"},
      {"unclosed", m + "http://open.example\nnext line", "Links"},
      {"other-field", "\uFDDFPAGE 3 and text", "Fields"},
      {"two-links", m + "http://one.example\"one " + m + "http://two.example\"two", "Links"},
      {"untitled-link", m + "http://first.example\"First line\nsecond", std::nullopt},
  };
  // A page whose title is a link, held again by the title's own paragraph.
  const std::vector<fx::TextSpec> title_link{{"", m + "https://a.example/%E9\"wikipedia link"},
                                             {m + "https://a.example/%E9\"wikipedia link", std::nullopt},
                                             {"Body", std::nullopt}};
  // The same three specs are written in both layouts.
  seeds.add("rs-link-title-held", fx::revision_store_with_texts(title_link));
  seeds.add("pkg-link-title-held", fx::packaging_with(title_link));
  for (const Shape& s : shapes) {
    // The view points into s.title, which outlives this loop step.
    const std::optional<std::string_view> title = s.title ? std::optional<std::string_view>(*s.title) : std::nullopt;
    // Every shape is written twice, once per layout, with the matching prefix.
    seeds.add(std::string("rs-link-") + s.name,
              store_with_object(fx::text_object(s.text, title), fx::node::kObjectDeclaration2RefCount));
    seeds.add(std::string("pkg-link-") + s.name, packaging_with_object(fx::text_object(s.text, title)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_fuzz_seeds <folder>\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    // An existing folder is accepted; any missing parent folders are made.
    std::filesystem::create_directories(folder);
    Seeds seeds(folder);
    // Property objects go last and, like the link shapes, appear in both layouts.
    revision_store_seeds(seeds);
    packaging_seeds(seeds);
    link_seeds(seeds);
    for (const auto& [name, object] : property_objects()) {
      seeds.add("rs-" + name, store_with_object(object, fx::node::kObjectDeclaration2RefCount));
      seeds.add("pkg-" + name, packaging_with_object(object));
    }
    std::printf("make_fuzz_seeds: %d seeds in %s\n", seeds.count(), folder.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
}
