/*
 * Covers event plumbing. EventRegistry keeps listeners by event name with an optional target, and
 * the helpers check names, build the script that delivers an event to the page, and turn
 * drag-and-drop data into JSON payloads and local paths.
 */
#include "sill/events.hpp"

#include <gtest/gtest.h>

namespace sill {
namespace {

TEST(EventRegistry, ListensUnlistensAndFiltersByTarget) {
  EventRegistry r;
  // Lookups by name alone find untargeted listeners only. Filtering by "main" narrows those to the
  // matching one and also picks the listener whose target is "main".
  const auto a = r.listen("sill://drag-drop", "main", std::nullopt, 7);
  const auto b = r.listen("sill://drag-drop", "other", std::nullopt, 8);
  const auto c = r.listen("custom", "main", std::string("main"), 9);
  EXPECT_NE(a, b);
  EXPECT_EQ(r.listeners("sill://drag-drop").size(), 2u);
  const auto to_main = r.listeners("sill://drag-drop", "main");
  ASSERT_EQ(to_main.size(), 1u);
  EXPECT_EQ(to_main[0].callback, 7u);
  EXPECT_TRUE(r.listeners("custom").empty()) << "a targeted listener hears only events sent to its target";
  EXPECT_EQ(r.listeners("custom", "main").size(), 1u);
  EXPECT_FALSE(r.unlisten("custom", a)) << "the id must belong to the event";
  EXPECT_TRUE(r.unlisten("custom", c));
  EXPECT_TRUE(r.unlisten("sill://drag-drop", a));
  EXPECT_EQ(r.listeners("sill://drag-drop").size(), 1u);
}

TEST(Events, NamesAndPayloadsStayDataInsideTheDeliveryScript) {
  for (const char* good : {"sill://drag-drop", "a_b-c/d:e", "X9"}) EXPECT_TRUE(valid_event_name(good)) << good;
  // The accepted names use letters, digits and "_-/:". Spaces, quotes, parentheses and non-ASCII
  // are refused.
  for (const char* bad : {"", "a b", "a'b", "a\"b", "a);alert(1", "é"}) EXPECT_FALSE(valid_event_name(bad)) << bad;

  const Listener l{3, "sill://drag-drop", "main", std::nullopt, 12};
  // The script calls __event on the named window property with callback 12, passing the event
  // name, listener id 3 and the payload inserted as given.
  EXPECT_EQ(event_delivery_script("__B__", l, R"({"paths":["/a"]})"),
            R"(window["__B__"].__event(12,{"event":"sill://drag-drop","id":3,"payload":{"paths":["/a"]}});)");

  const std::vector<std::string> paths = {"/home/u/My Notes.one", "/tmp/\"q\".one"};
  // Paths are JSON-escaped, and coordinates are written with a decimal point. Without paths the
  // key is left out, and with neither paths nor a position the payload is null.
  EXPECT_EQ(drag_payload(&paths, std::pair{10.0, 20.5}),
            R"({"paths":["/home/u/My Notes.one","/tmp/\"q\".one"],"position":{"x":10.0,"y":20.5}})");
  EXPECT_EQ(drag_payload(nullptr, std::pair{1.0, 2.0}), R"({"position":{"x":1.0,"y":2.0}})");
  EXPECT_EQ(drag_payload(nullptr, std::nullopt), "null");
}

TEST(Events, UriListsBecomeLocalPaths) {
  // Comments, blank lines, other schemes, other hosts, and bad or NUL-producing percent escapes
  // are dropped. "localhost" and any case of the scheme are accepted, and %XX escapes are decoded.
  const auto paths = paths_from_uri_list(
      "# comment\r\nfile:///home/u/My%20Notes.ONE\r\nfile://localhost/tmp/a%25b.one\r\n"
      "https://example.com/x.one\r\nfile://otherhost/x.one\r\nfile:///bad%2\r\nfile:///nul%00x\r\n\r\n"
      "FILE:///caps.one\n");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/My Notes.ONE", "/tmp/a%b.one", "/caps.one"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace sill
