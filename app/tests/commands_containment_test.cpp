// Paths the page might send to reach past the app data folder (snippets, thumbnails) or into
// the working folder (reveal). None may get through, however it is spelt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands_fixture.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;

// A 2x2 image with 12 8-bit samples, three per pixel, encoded as PNG so the thumbnail code has a
// real picture to decode.
std::string png_bytes() {
  Image img;
  img.width = 2;
  img.height = 2;
  img.samples8.assign(12, 90);
  const auto b = *encode_png(img);
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class Containment : public ::testing::Test {
 protected:
  // Puts the same pic.png and note.txt in three places: the staging attachments folder, a sibling
  // whose name only extends the app identifier, and a folder outside. Only the inside note says
  // "inside", so any read returning "SECRET" means a path got out.
  void SetUp() override {
    const std::string png = png_bytes();
    for (const char* dir : {"data/com.brassmoor.pagefold/preview-staging/exports/attachments",
                            "data/com.brassmoor.pagefold-evil", "outside"}) {
      const bool inside = std::string_view(dir).find("preview-staging") != std::string_view::npos;
      home.write(std::string(dir) + "/pic.png", png);
      home.write(std::string(dir) + "/note.txt", inside ? "inside" : "SECRET");
    }
    // Symlinks inside the app folder point outward: to a file, to a folder, and to itself. "up"
    // sits in preview-staging with target "../..", so it resolves to the data folder holding both
    // app folders. At the root, fake-app points outside and real-app points at the app folder.
    home.link("data/com.brassmoor.pagefold/out.png", home.root() / "outside/pic.png");
    home.link("data/com.brassmoor.pagefold/out.txt", home.root() / "outside/note.txt");
    home.link("data/com.brassmoor.pagefold/out-dir", home.root() / "outside");
    home.link("data/com.brassmoor.pagefold/preview-staging/up", "../..");
    home.link("data/com.brassmoor.pagefold/loop", "loop");
    home.link("fake-app", home.root() / "outside");
    home.link("real-app", home.app_data());
  }

  // "{f}" stands for the file name and "{e}" for its extension; A is the app data folder,
  // R the temporary root.
  std::vector<std::string> attacks() const {
    // Each entry leaves by a different spelling: parent steps, doubled slashes, a trailing slash
    // after a file, links leading out, a name that only shares the app folder's prefix, a
    // self-referencing link, a path relative to exports, and the empty string.
    const std::string R = home.root().string(), A = home.app_data().string();
    return {
        A + "/../com.brassmoor.pagefold-evil/{f}",
        A + "/preview-staging/../../../outside/{f}",
        R + "/data//com.brassmoor.pagefold-evil//{f}",
        A + "//..//..//outside//{f}",
        R + "/outside/{f}/",
        A + "/preview-staging/exports/../../../com.brassmoor.pagefold-evil/./{f}",
        A + "/out.{e}",
        A + "/out-dir/{f}",
        A + "/preview-staging/up/com.brassmoor.pagefold/out-dir/{f}",
        A + "/preview-staging/up/com.brassmoor.pagefold-evil/{f}",
        A + "/preview-staging/up/../outside/{f}",
        R + "/fake-app/{f}",
        R + "/data/com.brassmoor.pagefold-evil/{f}",
        A + "-evil/{f}",
        A + "/loop",
        "../../../com.brassmoor.pagefold-evil/{f}",  // from the exports folder
        "",
    };
  }
  // Spellings that do stay inside: the table above is not refusing everything.
  std::vector<std::string> controls() const {
    // The real-app and up entries pass through links that land back inside. The verdict therefore
    // rests on where a path resolves, not how it is spelt.
    const std::string R = home.root().string(), A = home.app_data().string();
    return {
        A + "/preview-staging/exports/attachments/{f}",
        A + "//preview-staging/./exports/attachments/../attachments/{f}",
        R + "/real-app/preview-staging/exports/attachments/{f}",
        A + "/preview-staging/up/com.brassmoor.pagefold/preview-staging/exports/attachments/{f}",
        "attachments/{f}",  // from the exports folder
    };
  }

  // Fills the placeholders. With leaf "note.txt", "out.{e}" becomes "out.txt", the link to
  // outside/note.txt; with "pic.png" it becomes "out.png".
  static std::string with(std::string path, const std::string& leaf) {
    if (auto at = path.find("{f}"); at != std::string::npos) path.replace(at, 3, leaf);
    if (auto at = path.find("{e}"); at != std::string::npos) path.replace(at, 3, leaf.substr(leaf.find('.') + 1));
    return path;
  }

  TempHome home;
};

TEST_F(Containment, SnippetsNeverReadOutside) {
  const fs::path cwd = fs::current_path();
  // Relative entries in both tables are written from the exports folder, so the working folder is
  // moved there for the loops.
  fs::current_path(home.staging() / "exports");
  for (const auto& attack : attacks()) {
    const auto r = read_text_snippet(home.context(), with(attack, "note.txt"), 100);
    EXPECT_FALSE(r) << with(attack, "note.txt") << " read " << (r ? *r : "");
  }
  for (const auto& ok : controls()) {
    const auto r = read_text_snippet(home.context(), with(ok, "note.txt"), 100);
    // When a read fails, value_or yields the error text, so a refused control shows its reason in
    // the mismatch against "inside".
    EXPECT_EQ(r.value_or(r ? "" : r.error()), "inside") << with(ok, "note.txt");
  }
  fs::current_path(cwd);
}

TEST_F(Containment, ThumbnailsNeverServeOutside) {
  const fs::path cwd = fs::current_path();
  fs::current_path(home.staging() / "exports");
  // Every control names the same file, so each thumbnail's source_path must equal this canonical
  // path.
  const auto inside = fs::canonical(home.staging() / "exports/attachments/pic.png").string();
  std::vector<std::string> paths;
  for (const auto& attack : attacks()) paths.push_back(with(attack, "pic.png"));
  // The call as a whole succeeds; escaping paths are left out of the result one by one, so the
  // list must come back empty.
  const auto none = make_thumbnails(home.context(), paths, 64);
  ASSERT_TRUE(none) << none.error();
  for (const auto& t : *none) ADD_FAILURE() << "served " << t.source_path;

  paths.clear();
  for (const auto& ok : controls()) paths.push_back(with(ok, "pic.png"));
  const auto all = make_thumbnails(home.context(), paths, 64);
  fs::current_path(cwd);
  ASSERT_TRUE(all);
  // One thumbnail per control, with no merging even though all five name the same file.
  ASSERT_EQ(all->size(), controls().size());
  for (const auto& t : *all) EXPECT_EQ(t.source_path, inside);
}

TEST_F(Containment, RevealNeverOpensTheWorkingArea) {
  // No viewer can start here: a refusal is an answer, an escape would be "Could not open".
  const auto empty_bin = home.mkdir("empty-bin");
  ScopedEnv path("PATH", empty_bin.string());
  home.link("staging-link", home.staging());
  // stage-alias is a relative link to the exports folder. The run folder shows that run folders
  // count as part of the staging area too.
  home.link("data/com.brassmoor.pagefold/stage-alias", "preview-staging/exports");
  home.mkdir("data/com.brassmoor.pagefold/preview-staging/run-0123456789abcdef/exports");
  const std::string R = home.root().string(), A = home.app_data().string();
  const std::string internal =
      "That's an internal preview area, not an export folder \u2014 there's nothing to open there.";
  // Each spelling reaches the staging folder or something under it: by link, parent steps, doubled
  // slashes, a run folder or a file inside. Each must get the internal-area message instead of an
  // open attempt.
  const std::string disguised[] = {
      A + "/preview-staging",
      A + "/preview-staging/",
      A + "//preview-staging//exports//",
      A + "/preview-staging/exports/../exports/attachments/pic.png",
      A + "/../com.brassmoor.pagefold/preview-staging",
      R + "/data/com.brassmoor.pagefold-evil/../com.brassmoor.pagefold/./preview-staging",
      R + "/staging-link",
      R + "/staging-link/exports/attachments",
      R + "/real-app/preview-staging",
      A + "/stage-alias",
      A + "/preview-staging/up/com.brassmoor.pagefold/preview-staging",
      A + "/preview-staging/run-0123456789abcdef",
      A + "/preview-staging/run-0123456789abcdef/exports",
  };
  for (const auto& p : disguised) {
    const auto r = reveal_in_folder(home.context(), p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), internal) << p;
  }
  // Siblings and the parent are not the working area.
  home.mkdir("data/com.brassmoor.pagefold/preview-staging-evil");
  // The app folder itself, a sibling extending the "preview-staging" name, the sibling app folder
  // and an outside folder all pass the check. They fail only when the viewer cannot start on the
  // empty PATH.
  for (const auto& p : {A, A + "/preview-staging-evil", A + "-evil", R + "/outside"}) {
    const auto r = reveal_in_folder(home.context(), p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().starts_with("Could not open the folder: ")) << p << ": " << r.error();
  }
}

}  // namespace
}  // namespace pagefold::app
