// Writes hostile sections of a chosen family and size, whose structures multiply a few bytes
// of input into pages, objects or entries; scripts/bench-peaks measures the peak memory of
// whole runs over them.
//
//   make_hostile_sections <family> <bytes> <out.one>
//
// Families (each fills about <bytes>; the counts stop at what the readers ever look at):
//   titled-repeats    revision store: one 16-byte object with a title, declared again and
//                     again, 7 bytes a declaration
//   untitled-repeats  the same with an untitled text
//   titled-distinct   revision store: as many distinct 16-byte titled objects, 25 bytes each
//   untitled-distinct the same, untitled
//   packaged-titled   packaging: one titled 16-byte object per declaration and data entry
//   list-refs         revision store: list references, 7 bytes each, to distinct places
//   fragment-refs     revision store: list references to one fragment, each with its own length,
//                     10 bytes each
//   text-repeats      revision store: one untitled object of 4 KiB of text, declared again and
//                     again, 8 bytes a declaration
//   declarations      packaging: empty object declarations, 2 bytes each
//   catalogue         packaging: one-byte embedded objects of no known kind
//   attachments       packaging: smallest recognised embedded files (PNG signatures)
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "section_builder.hpp"

namespace fx = pagefold::fixture;

namespace {

constexpr std::uint64_t kNodeBudget = 5'000'000;  // nodes the revision-store walk examines

// A 16-byte object: no ids, one text property of one UTF-16 unit.
fx::ByteVec tiny_object(bool titled) {
  fx::PropertySet set;
  if (titled)
    set.title("T");
  else
    set.unicode_text("x");
  return fx::object_prop_set(set);
}

// A declaration in the compressed reference forms: 4 bytes of header, 2 of stp, 1 of cb.
fx::ByteVec short_declaration(fx::Ref object) {
  return fx::file_node(fx::node::kObjectDeclaration2RefCount, 1, fx::view(fx::chunk_reference(object, 2, 2)), 2, 2);
}

// The root list: one fragment whose list reference leads to `nodes`, laid out in one fragment.
fx::ByteVec store_with_group(fx::RevisionStore& store, const fx::ByteVec& nodes) {
  const fx::Ref group = store.add_fragment_bytes(fx::view(nodes));
  store.set_root(store.add_fragment({fx::list_reference(fx::node::kObjectGroupListReference, group)}));
  fx::ByteVec file = store.finish();
  fx::set_expected_length(file, file.size());
  return file;
}

fx::ByteVec repeats(bool titled, std::uint64_t bytes) {
  fx::RevisionStore store;
  const fx::Ref object = store.append(fx::view(tiny_object(titled)), 8);
  const fx::ByteVec one = short_declaration(object);
  const std::uint64_t count = std::min(kNodeBudget, bytes / one.size());
  return store_with_group(store, fx::repeat(one, count));
}

fx::ByteVec text_repeats(std::uint64_t bytes) {
  fx::RevisionStore store;
  const fx::Ref object = store.append(fx::view(fx::text_object(std::string(2048, 'a'))), 8);
  // A 2-byte stp and a 2-byte cb, both in units of 8 bytes: 8 bytes a declaration.
  const fx::ByteVec one =
      fx::file_node(fx::node::kObjectDeclaration2RefCount, 1, fx::view(fx::chunk_reference(object, 2, 3)), 2, 3);
  return store_with_group(store, fx::repeat(one, std::min(kNodeBudget, bytes / one.size())));
}

fx::ByteVec declarations(std::uint64_t bytes) {
  fx::Packaging p;
  p.bytes().reserve(bytes + 1024);
  p.begin_package().begin_data_element();
  const fx::ByteVec empty_declaration = fx::bytes_of({0xC0, 0x00});  // 16-bit header, type 0x18, no data
  fx::put(p.bytes(), fx::view(fx::repeat(empty_declaration, bytes / 2)));
  p.end().end();
  return p.finish();
}

fx::ByteVec distinct(bool titled, std::uint64_t bytes) {
  fx::RevisionStore store;
  const fx::ByteVec object = tiny_object(titled);
  const std::uint64_t count = std::min(kNodeBudget, bytes / 25);
  fx::ByteVec nodes;
  nodes.reserve(count * 9);
  store.bytes().reserve(bytes + bytes / 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    const fx::Ref ref = store.append(fx::view(object), 8);
    // 4-byte stp and 1-byte cb, both in units of 8 bytes.
    fx::put(nodes, fx::view(fx::file_node(fx::node::kObjectDeclaration2RefCount, 1,
                                          fx::view(fx::chunk_reference(ref, 3, 2)), 3, 2)));
  }
  return store_with_group(store, nodes);
}

fx::ByteVec packaged_titled(std::uint64_t bytes) {
  fx::Packaging p;
  p.bytes().reserve(bytes + bytes / 4);
  p.begin_package();
  const fx::ByteVec object = tiny_object(true);
  while (p.bytes().size() < bytes) {
    p.begin_data_element().begin_declarations();
    for (int k = 0; k < 1000; ++k) p.declare(1);
    p.end().begin_group_data();
    for (int k = 0; k < 1000; ++k) p.object_data(fx::view(object));
    p.end().end();
  }
  p.end();
  return p.finish();
}

// List references to distinct (stp, cb) pairs, none of them a fragment.
fx::ByteVec list_refs(std::uint64_t bytes) {
  fx::RevisionStore store;
  const std::uint64_t count = std::min(kNodeBudget, bytes / 7);
  fx::ByteVec nodes;
  nodes.reserve(count * 7);
  for (std::uint64_t i = 0; i < count; ++i) {
    const fx::Ref ref{(i % 65'536) * 8, (1 + i / 65'536 % 255) * 8};
    fx::put(nodes, fx::view(fx::list_reference(fx::node::kObjectGroupListReference, ref, 2, 2)));
  }
  return store_with_group(store, nodes);
}

// List references to one fragment, each naming another length: the fragment holds only a
// chunk terminator, whatever length it is read with. 10 bytes a reference.
fx::ByteVec fragment_refs(std::uint64_t bytes) {
  fx::RevisionStore store;
  store.append({}, 8);
  // Each walk spends a node on the reference and one on the terminator.
  const std::uint64_t count = std::min(kNodeBudget / 2, bytes / 10);
  const fx::Ref target = store.add_fragment({fx::chunk_terminator()}, fx::kNilRef, 40 + count);
  fx::ByteVec nodes;
  nodes.reserve(count * 10);
  for (std::uint64_t i = 0; i < count; ++i) {
    // A 2-byte stp in units of 8 bytes and a 4-byte cb.
    fx::put(nodes, fx::view(fx::list_reference(fx::node::kObjectGroupListReference, {target.stp, 40 + i}, 2, 0)));
  }
  return store_with_group(store, nodes);
}

fx::ByteVec blobs(std::uint64_t count, const fx::ByteVec& blob) {
  fx::Packaging p;
  p.begin_package().begin_data_element();
  for (std::uint64_t i = 0; i < count; ++i) p.blob(fx::view(blob));
  p.end().end();
  return p.finish();
}

std::uint64_t parse_count(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) throw std::invalid_argument("not a count: " + std::string(s));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make_hostile_sections <family> <bytes> <out.one>\n", stderr);
    return 2;
  }
  try {
    const std::string_view family = argv[1];
    const std::uint64_t bytes = parse_count(argv[2]);
    fx::ByteVec file;
    if (family == "titled-repeats") {
      file = repeats(true, bytes);
    } else if (family == "untitled-repeats") {
      file = repeats(false, bytes);
    } else if (family == "titled-distinct") {
      file = distinct(true, bytes);
    } else if (family == "untitled-distinct") {
      file = distinct(false, bytes);
    } else if (family == "packaged-titled") {
      file = packaged_titled(bytes);
    } else if (family == "list-refs") {
      file = list_refs(bytes);
    } else if (family == "fragment-refs") {
      file = fragment_refs(bytes);
    } else if (family == "text-repeats") {
      file = text_repeats(bytes);
    } else if (family == "declarations") {
      file = declarations(bytes);
    } else if (family == "catalogue") {
      file = blobs(bytes / 4, fx::bytes_of({0x01}));
    } else if (family == "attachments") {
      const fx::ByteVec png = fx::signature_blob("PNG", 8);
      file = blobs(bytes / (png.size() + 4), png);
    } else {
      std::fprintf(stderr, "make_hostile_sections: no family %s\n", argv[1]);
      return 2;
    }
    fx::write_file(argv[3], fx::view(file));
    std::printf("make_hostile_sections: %s, %zu bytes in %s\n", argv[1], file.size(), argv[3]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_hostile_sections: %s\n", e.what());
    return 1;
  }
}
