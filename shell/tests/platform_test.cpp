#include "sill/platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

namespace sill {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "sill-private-XXXXXX").string();
    root_ = ::mkdtemp(templ.data()) != nullptr ? fs::path(templ) : fs::path();
  }
  ~TempDir() {
    // Folders left 000 by a test must be opened again before they can be removed.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    fs::remove_all(root_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void make_dir(const fs::path& p, mode_t mode) {
  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

void make_file(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "x";
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

constexpr std::array<mode_t, 4> kUmasks = {0, 022, 077, 0777};

TEST(AppDataDir, XdgDataHomeThenHomeJoinedWithTheIdentifier) {
  EXPECT_EQ(*app_data_dir_from("com.brassmoor.pagefold", "/x/data", "/home/u"), "/x/data/com.brassmoor.pagefold");
  EXPECT_EQ(*app_data_dir_from("com.brassmoor.pagefold", nullptr, "/home/u"),
            "/home/u/.local/share/com.brassmoor.pagefold");
  // A relative XDG_DATA_HOME is invalid and ignored.
  EXPECT_EQ(*app_data_dir_from("id", "relative/data", "/home/u"), "/home/u/.local/share/id");
  EXPECT_EQ(*app_data_dir_from("id", "", "/home/u"), "/home/u/.local/share/id");
  EXPECT_FALSE(app_data_dir_from("id", nullptr, nullptr).has_value());
  EXPECT_FALSE(app_data_dir_from("id", nullptr, "").has_value());
  for (const char* bad : {"", "a/b", "..", "."}) EXPECT_FALSE(app_data_dir_from(bad, "/x", "/h").has_value()) << bad;
}

TEST(AppCacheDir, XdgCacheHomeThenHomeJoinedWithTheIdentifier) {
  EXPECT_EQ(*app_cache_dir_from("com.brassmoor.pagefold", "/x/cache", "/home/u"), "/x/cache/com.brassmoor.pagefold");
  EXPECT_EQ(*app_cache_dir_from("com.brassmoor.pagefold", nullptr, "/home/u"), "/home/u/.cache/com.brassmoor.pagefold");
  EXPECT_EQ(*app_cache_dir_from("id", "relative/cache", "/home/u"), "/home/u/.cache/id");
  EXPECT_FALSE(app_cache_dir_from("id", nullptr, nullptr).has_value());
  for (const char* bad : {"", "a/b", "..", "."}) EXPECT_FALSE(app_cache_dir_from(bad, "/x", "/h").has_value()) << bad;
}

// The web view's folders: made private before it starts, and what it then made loose under
// the process's umask taken back, whatever that umask is.
TEST(WebStorage, MadeAndTakenBackPrivate) {
  for (const mode_t mask : kUmasks) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir dir;
    const fs::path& r = dir.root();
    const WebStorage storage{r / "data" / "com.example.app" / "webview", r / "cache" / "com.example.app"};

    {
      const ScopedUmask umask(mask);
      EXPECT_FALSE(make_web_storage_private(storage));
    }
    for (const auto& p : {r / "data", r / "data" / "com.example.app", storage.data, r / "cache", storage.cache})
      EXPECT_EQ(mode_of(p), 0700u) << p;

    // What WebKit makes under a umask of 0.
    make_dir(storage.cache / "CacheStorage", 0777);
    make_dir(storage.cache / "WebKitCache", 0777);
    make_dir(storage.cache / "WebKitCache" / "Version 17", 0777);
    make_file(storage.cache / "WebKitCache" / "Version 17" / "salt", 0666);
    make_dir(storage.data / "localstorage", 0777);
    make_file(storage.data / "hsts-storage.sqlite", 0644);
    ASSERT_EQ(::chmod(storage.data.c_str(), 0777), 0);
    {
      const ScopedUmask umask(mask);
      EXPECT_FALSE(make_web_storage_private(storage));
    }
    for (const auto& top : {storage.data, storage.cache}) {
      EXPECT_EQ(mode_of(top), 0700u) << top;
      for (const auto& e : fs::recursive_directory_iterator(top))
        EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
    }
  }
  // A cache folder that cannot be made is answered; the data folder is still made private.
  TempDir dir;
  make_file(dir.root() / "cache", 0644);
  EXPECT_EQ(make_web_storage_private({dir.root() / "data" / "id" / "webview", dir.root() / "cache" / "id"}),
            std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(mode_of(dir.root() / "data" / "id" / "webview"), 0700u);
}

TEST(FolderViewer, OptionLookingPathsAreMadeRelative) {
  EXPECT_EQ(folder_viewer_argument("/home/u/export"), "/home/u/export");
  EXPECT_EQ(folder_viewer_argument("-rf"), "./-rf");
  EXPECT_EQ(folder_viewer_argument("--help"), "./--help");
  EXPECT_EQ(folder_viewer_argument("relative/dir"), "relative/dir");
}

TEST(ExtensionGlob, IgnoresCaseAndNeutralisesPatternCharacters) {
  EXPECT_EQ(extension_glob("one"), "*.[oO][nN][eE]");
  EXPECT_EQ(extension_glob(".onetoc2"), "*.[oO][nN][eE][tT][oO][cC]2");
  EXPECT_EQ(extension_glob("ONE"), "*.[oO][nN][eE]");
  EXPECT_EQ(extension_glob("a*?["), "*.[aA][*][?][[]");
  EXPECT_EQ(extension_glob("*"), "*");
  EXPECT_EQ(extension_glob(""), "*");
}

TEST(PrivateFolder, MadeOrTightenedTo0700WhateverTheUmask) {
  for (const mode_t mask : kUmasks) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir dir;
    const fs::path& r = dir.root();
    ASSERT_EQ(::chmod(r.c_str(), 0755), 0);
    const ScopedUmask umask(mask);

    // Missing, with missing parents: every folder made is 0700; the existing parent stays.
    const fs::path fresh = r / "xdg" / "data" / "com.example.app";
    EXPECT_FALSE(make_private_folder(fresh));
    EXPECT_EQ(mode_of(r), 0755u);
    for (const auto& p : {r / "xdg", r / "xdg" / "data", fresh}) EXPECT_EQ(mode_of(p), 0700u) << p;
    // Made again: nothing changes, nothing fails.
    EXPECT_FALSE(make_private_folder(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);

    // Existing and open to others, or closed even to its owner: 0700; its parent is left as it is.
    for (const mode_t loose : {0777, 0755, 01777, 0}) {
      make_dir(r / "parent", 0751);
      make_dir(r / "parent" / "app", loose);
      EXPECT_FALSE(make_private_folder(r / "parent" / "app")) << loose;
      EXPECT_EQ(mode_of(r / "parent" / "app"), 0700u) << loose;
      EXPECT_EQ(mode_of(r / "parent"), 0751u) << loose;
      fs::remove_all(r / "parent");
    }

    // Reached through a link: the folder it names is the one tightened.
    make_dir(r / "real", 0755);
    fs::create_symlink(r / "real", r / "alias");
    EXPECT_FALSE(make_private_folder(r / "alias"));
    EXPECT_EQ(mode_of(r / "real"), 0700u);

    // Not a folder, or below something that is not one.
    make_file(r / "file", 0644);
    EXPECT_EQ(make_private_folder(r / "file"), std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(make_private_folder(r / "file" / "below"), std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(mode_of(r / "file"), 0644u);
    EXPECT_TRUE(make_private_folder(fs::path()));
  }
}

TEST(PrivateFolder, SomeoneElsesFolderIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir dir;
  const fs::path theirs = dir.root() / "theirs";
  make_dir(theirs, 0777);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(make_private_folder(theirs));
  EXPECT_EQ(mode_of(theirs), 0777u);
}

TEST(PrivateTree, FoldersAndFilesBelowBecome0700And0600WithoutFollowingLinks) {
  for (const mode_t mask : kUmasks) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir dir;
    const fs::path& r = dir.root();
    const fs::path area = r / "area";
    make_dir(area, 0755);
    make_file(area / "report.json", 0644);
    make_file(area / "closed", 0);
    make_dir(area / "exports", 0777);
    make_dir(area / "exports" / "attachments", 0);  // unreadable until tightened
    make_file(area / "exports" / "attachments" / "picture.png", 0666);
    make_file(area / "exports" / "setuid", 04755);
    // Links lead outside: neither they nor what they name change, and nothing is walked there.
    make_dir(r / "outside", 0755);
    make_file(r / "outside" / "kept.txt", 0644);
    fs::create_symlink(r / "outside", area / "exports" / "to-folder");
    fs::create_symlink(r / "outside" / "kept.txt", area / "to-file");
    // Other kinds are left alone, and a FIFO is never opened (nothing would ever write to it).
    ASSERT_EQ(::mkfifo((area / "fifo").c_str(), 0644), 0);

    const ScopedUmask umask(mask);
    EXPECT_FALSE(make_private_tree(area));
    for (const auto& p : {area, area / "exports", area / "exports" / "attachments"}) EXPECT_EQ(mode_of(p), 0700u) << p;
    for (const auto& p : {area / "report.json", area / "closed", area / "exports" / "attachments" / "picture.png",
                          area / "exports" / "setuid"})
      EXPECT_EQ(mode_of(p), 0600u) << p;
    EXPECT_EQ(mode_of(r / "outside"), 0755u);
    EXPECT_EQ(mode_of(r / "outside" / "kept.txt"), 0644u);
    EXPECT_EQ(mode_of(area / "fifo"), 0644u);
    EXPECT_EQ(mode_of(r), 0700u);  // what mkdtemp made, above the area
  }
}

TEST(PrivateTree, WhatCannotBeWalkedIsAnswered) {
  TempDir dir;
  EXPECT_EQ(make_private_tree(dir.root() / "missing"), std::make_error_code(std::errc::no_such_file_or_directory));
  make_file(dir.root() / "file", 0644);
  EXPECT_EQ(make_private_tree(dir.root() / "file"), std::make_error_code(std::errc::not_a_directory));
  // A link in place of the folder itself is not followed.
  make_dir(dir.root() / "real", 0755);
  fs::create_symlink(dir.root() / "real", dir.root() / "alias");
  EXPECT_TRUE(make_private_tree(dir.root() / "alias"));
  EXPECT_EQ(mode_of(dir.root() / "real"), 0755u);
  // A tree deeper than any the app makes is tightened as far as the limit and answered.
  fs::path deep = dir.root() / "deep";
  fs::create_directories(deep);
  fs::path p = deep;
  for (int i = 0; i < 70; ++i) {
    p /= "d";
    make_dir(p, 0755);
  }
  EXPECT_EQ(make_private_tree(deep), std::make_error_code(std::errc::filename_too_long));
  EXPECT_EQ(mode_of(deep / "d" / "d"), 0700u);
}

}  // namespace
}  // namespace sill
