#include "sill/platform.hpp"

#include <gtest/gtest.h>

namespace sill {
namespace {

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

}  // namespace
}  // namespace sill
