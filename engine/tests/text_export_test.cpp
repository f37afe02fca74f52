/*
 * Checks how plain_text_notes renders pages: a fixed underlined heading, then for each page a "#"
 * title, a read-only note when flagged, the body as given, and a "---" separator.
 */
#include "outputs/text_export.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pagefold {
namespace {

TEST(PlainTextNotes, WithoutPagesHoldsOnlyTheHeading) {
  const std::string notes = plain_text_notes({});
  EXPECT_EQ(notes, "Recovered OneNote notes\n=======================\n\n");
  // Heading and underline are 23 characters plus a newline each, then one blank line: 24 + 24 + 1
  // = 49.
  EXPECT_EQ(notes.size(), 49u);
}

TEST(PlainTextNotes, EachPageGetsItsHeadingReadOnlyLineTextAndSeparator) {
  const std::vector<Page> pages = {
      {1, "Caf\u00E9 \u2014 plans", "first paragraph\n\nsecond\nline", false},
      {2, "Locked", "Locked", true},
  };
  EXPECT_EQ(plain_text_notes(pages),
            "Recovered OneNote notes\n"
            "=======================\n"
            "\n"
            "# Caf\u00E9 \u2014 plans\n"
            "\n"
            "first paragraph\n"
            "\n"
            "second\n"
            "line\n"
            "\n"
            "---\n"
            "\n"
            "# Locked\n"
            "(read-only in the original store)\n"
            "\n"
            "Locked\n"
            "\n"
            "---\n"
            "\n");
}

}  // namespace
}  // namespace pagefold
