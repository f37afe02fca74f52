#include "run/working_copy.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "pagefold/system/unique_fd.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a fresh folder of its own for each test, so that nothing else in the
// system's temporary directory is touched or counted.
class TempCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    root_ = fs::temp_directory_path() / ("pagefold-temp-copy-test-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }

  fs::path write_source(const std::string& content) {
    const fs::path p = root_ / "My Notes.one";
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::vector<std::string> working_folders() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      const std::string name = e.path().filename();
      if (name.starts_with("pagefold_open_")) names.push_back(name);
    }
    return names;
  }
  fs::path aged_folder(const std::string& name, std::chrono::seconds age) const {
    const fs::path p = tmp_ / name;
    fs::create_directories(p / "inner");
    std::ofstream(p / "inner" / "f") << "x";
    set_age(p, age);
    return p;
  }
  static void set_age(const fs::path& p, std::chrono::seconds age) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {now, {now.tv_sec - static_cast<time_t>(age.count()), now.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  std::optional<std::string> saved_;
  fs::path root_, tmp_;
};

struct NameParts {
  std::string pid;
  std::uint64_t counter = 0;
  std::string nanos;
};

NameParts split_name(const std::string& name) {
  const std::string rest = name.substr(std::string("pagefold_open_").size());
  const std::size_t a = rest.find('_'), b = rest.find('_', a + 1);
  return {rest.substr(0, a), std::stoull(rest.substr(a + 1, b - a - 1)), rest.substr(b + 1)};
}

TEST_F(TempCopyTest, StagesAPrivateByteExactCopyAndRemovesItOnRelease) {
  std::string content(100'000, '\0');
  std::mt19937 rng(7);
  for (char& c : content) c = static_cast<char>(rng());
  const fs::path source = write_source(content);
  ::chmod(source.c_str(), 0444);
  struct stat before {};
  ASSERT_EQ(::stat(source.c_str(), &before), 0);

  auto staged = WorkingCopy::stage(source);
  ASSERT_TRUE(staged) << staged.error();
  const WorkingCopy& copy = staged->copy;
  EXPECT_EQ(copy.folder.parent_path(), tmp_);
  EXPECT_EQ(copy.copy_path, copy.folder / "Section.one");
  ASSERT_EQ(staged->bytes.size(), content.size());
  const auto view = staged->bytes.view();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), content);

  struct stat folder_st {};
  ASSERT_EQ(::stat(copy.folder.c_str(), &folder_st), 0);
  EXPECT_EQ(folder_st.st_mode & 0777, 0700u);

  const NameParts parts = split_name(copy.folder.filename());
  EXPECT_EQ(parts.pid, std::to_string(::getpid()));
  EXPECT_EQ(parts.nanos.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GT(parts.nanos.size(), 18u);

  const fs::path folder = copy.folder;
  staged->copy.release();
  EXPECT_FALSE(fs::exists(folder));

  struct stat after {};
  ASSERT_EQ(::stat(source.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::ifstream in(source, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

TEST_F(TempCopyTest, ConsecutiveStagingsTakeConsecutiveCounterValues) {
  const fs::path source = write_source("abc");
  auto first = WorkingCopy::stage(source);
  auto second = WorkingCopy::stage(source);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->copy.folder, second->copy.folder);
  EXPECT_EQ(split_name(second->copy.folder.filename()).counter, split_name(first->copy.folder.filename()).counter + 1);
  EXPECT_EQ(working_folders().size(), 2u);
}

TEST_F(TempCopyTest, DroppingTheOwnerRemovesTheFolderAndMovesTransferIt) {
  const fs::path source = write_source("abc");
  fs::path folder;
  {
    auto staged = WorkingCopy::stage(source);
    ASSERT_TRUE(staged);
    WorkingCopy owner = std::move(staged->copy);
    EXPECT_TRUE(staged->copy.folder.empty());
    staged->copy.release();  // owns nothing any more
    folder = owner.folder;
    EXPECT_TRUE(fs::exists(folder / "Section.one"));
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(working_folders().empty());
}

TEST_F(TempCopyTest, ClearsOnlyStaleFoldersOfOtherProcesses) {
  using std::chrono::minutes;
  const std::string own = std::to_string(::getpid());
  const fs::path old_other = aged_folder("pagefold_open_999999991_0_1", minutes(61));
  const fs::path young_other = aged_folder("pagefold_open_999999992_0_1", minutes(59));
  const fs::path old_own = aged_folder("pagefold_open_" + own + "_5_1", minutes(600));
  const fs::path old_letters = aged_folder("pagefold_open_abc", minutes(61));
  const fs::path old_unrelated = aged_folder("someone_else_999_0_1", minutes(600));
  const fs::path future = aged_folder("pagefold_open_999999993_0_1", -minutes(10));
  // File times far outside the usual range neither overflow nor crash anything.
  const fs::path far_future = aged_folder("pagefold_open_999999995_0_1", std::chrono::seconds(0));
  const fs::path far_past = aged_folder("pagefold_open_999999996_0_1", std::chrono::seconds(0));
  const timespec far[2] = {{0, 0}, {std::numeric_limits<time_t>::max() / 2, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, far_future.c_str(), far, 0), 0);
  const timespec early[2] = {{0, 0}, {std::numeric_limits<time_t>::min() / 2, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, far_past.c_str(), early, 0), 0);
  // A stale link goes, but never what it points to.
  const fs::path target = aged_folder("link-target", minutes(600));
  const fs::path link = tmp_ / "pagefold_open_999999994_0_1";
  fs::create_directory_symlink(target, link);
  set_age(link, minutes(61));

  auto staged = WorkingCopy::stage(write_source("abc"));
  ASSERT_TRUE(staged);
  EXPECT_FALSE(fs::exists(old_other));
  EXPECT_FALSE(fs::exists(old_letters));
  EXPECT_FALSE(fs::symlink_status(link).type() == fs::file_type::symlink);
  EXPECT_TRUE(fs::exists(target / "inner" / "f"));
  EXPECT_TRUE(fs::exists(young_other / "inner" / "f"));
  EXPECT_TRUE(fs::exists(old_own / "inner" / "f"));
  EXPECT_TRUE(fs::exists(old_unrelated));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(far_future));
  EXPECT_FALSE(fs::exists(far_past));
  EXPECT_TRUE(fs::exists(staged->copy.copy_path));
}

TEST_F(TempCopyTest, FailuresLeaveNoWorkingFolder) {
  const fs::path folder_source = root_ / "a folder.one";
  fs::create_directory(folder_source);
  const fs::path fifo = root_ / "pipe.one";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    fs::path source;
    std::string error;
  };
  const Case cases[] = {
      {folder_source, "copy source failed: Is a directory"},
      {fifo, "copy source failed: Invalid argument"},  // refused at once, never waits for a writer
      {"/dev/zero", "copy source failed: Invalid argument"},
      {root_ / "missing.one", "copy source failed: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto staged = WorkingCopy::stage(c.source);
    ASSERT_FALSE(staged) << c.source;
    EXPECT_EQ(staged.error(), c.error);
    EXPECT_TRUE(working_folders().empty()) << c.source;
  }
}

// Opening some devices has effects of its own, so anything but a regular file is refused
// from its metadata, before it is ever opened. The kernel reports every open of the
// watched FIFO, through a link too.
TEST_F(TempCopyTest, NonRegularFilesAreNeverOpened) {
  const fs::path fifo = root_ / "pipe.one";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, root_ / "link.one");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

  for (const fs::path& source : {fifo, root_ / "link.one"}) {
    auto staged = WorkingCopy::stage(source);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "copy source failed: Invalid argument");
  }
  alignas(inotify_event) char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
  EXPECT_EQ(errno, EAGAIN);
  ::close(watch);
}

TEST_F(TempCopyTest, UnusableTemporaryDirectoryIsACreateError) {
  const fs::path not_a_dir = root_ / "plain-file";
  std::ofstream(not_a_dir) << "x";
  ::setenv("TMPDIR", not_a_dir.c_str(), 1);
  auto staged = WorkingCopy::stage(write_source("abc"));
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().starts_with("create temp dir failed: ")) << staged.error();
}

TEST_F(TempCopyTest, EmptySourceGivesEmptyBytes) {
  auto staged = WorkingCopy::stage(write_source(""));
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->bytes.size(), 0u);
  EXPECT_TRUE(staged->bytes.view().empty());
}

// Pseudo-files pass as regular files but report no size, or less than they yield; the copy
// ends at the size and the run stops, leaving no working folder behind.
TEST_F(TempCopyTest, AFileYieldingMoreThanItsSizeIsRefusedAsChanged) {
  for (const char* pseudo : {"/proc/self/pagemap", "/proc/self/status"}) {
    auto staged = WorkingCopy::stage(pseudo);
    ASSERT_FALSE(staged) << pseudo;
    EXPECT_EQ(staged.error(),
              "copy source failed: the file changed while it was read (it was 0 bytes long when it was opened)");
    EXPECT_TRUE(working_folders().empty()) << pseudo;
  }
}

// A writer that keeps appending while the file is staged: every staging either holds what
// the file held at one moment (a prefix of what it ends up holding) or says that the file
// changed, and the writer, never still, makes that happen within a few stagings.
TEST_F(TempCopyTest, AFileGrowingWhileCopiedIsRefusedAsChanged) {
  const fs::path source = write_source(std::string(std::size_t{4} << 20, 'a'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const UniqueFd fd(::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const std::string chunk(4096, 'b');
    // Bounded, so that a run that never sees the change cannot fill the disk either.
    for (std::size_t written = 0; !stop.load() && written < (std::size_t{512} << 20); written += chunk.size()) {
      if (::write(fd.get(), chunk.data(), chunk.size()) < 0) break;
    }
  });
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    auto staged = WorkingCopy::stage(source);
    if (staged) {
      const std::string_view copy(reinterpret_cast<const char*>(staged->bytes.view().data()), staged->bytes.size());
      ASSERT_GE(copy.size(), std::size_t{4} << 20);
      EXPECT_EQ(copy.find_first_not_of('a'),
                std::size_t{4} << 20 == copy.size() ? std::string_view::npos : std::size_t{4} << 20);
      EXPECT_EQ(copy.find_first_not_of('b', std::size_t{4} << 20), std::string_view::npos);
      continue;
    }
    EXPECT_TRUE(staged.error().starts_with("copy source failed: the file changed while it was read (it was "))
        << staged.error();
    EXPECT_TRUE(working_folders().empty());
    refused = true;
  }
  stop = true;
  writer.join();
  EXPECT_TRUE(refused);
}

// What copy_opened_file makes of a file that holds more or less than the size it gave, on
// the kernel's copy into a file and on the plain reads and writes used where that copy is
// refused (here into a pipe). The copy never holds more than that size.
TEST_F(TempCopyTest, TheCopyStopsAtTheSizeTheFileHadWhenOpened) {
  const std::string held = std::string(2000, 'x') + std::string(1000, 'y');
  const fs::path source = write_source(held);
  // Copies with the size given and answers the result and what arrived.
  const auto copy_with = [&](std::uint64_t size, bool into_pipe) -> std::pair<int, std::string> {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!into_pipe) {
      const fs::path copy = root_ / "copy";
      fs::remove(copy);
      int result = 0;
      {
        const UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        result = copy_opened_file(in.get(), out.get(), size);
      }
      std::ifstream f(copy, std::ios::binary);
      return {result, std::string(std::istreambuf_iterator<char>(f), {})};
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {-100, ""};
    const UniqueFd read_end(ends[0]);
    int result = 0;
    {
      const UniqueFd write_end(ends[1]);
      result = copy_opened_file(in.get(), write_end.get(), size);
    }
    std::string arrived;
    char buf[8192];
    for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;)
      arrived.append(buf, static_cast<std::size_t>(n));
    return {result, arrived};
  };
  struct Case {
    std::uint64_t size;
    int result;
  };
  const Case cases[] = {{3000, 0}, {2000, kChangedWhileRead}, {4000, kChangedWhileRead}, {0, kChangedWhileRead}};
  for (const bool into_pipe : {false, true}) {
    for (const Case& c : cases) {
      const auto [result, copied] = copy_with(c.size, into_pipe);
      EXPECT_EQ(result, c.result) << c.size << (into_pipe ? " into a pipe" : "");
      EXPECT_EQ(copied, held.substr(0, std::min<std::uint64_t>(c.size, held.size())))
          << c.size << (into_pipe ? " into a pipe" : "");
    }
  }
}

// Where a file cannot be mapped (here a procfs file, whose size is not known up front)
// the bytes are read instead, and the buffer ends where the file does.
TEST(WorkingCopyBytes, ReadsWhenTheFileCannotBeMapped) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto bytes = WorkingCopyBytes::read_all(fd, 1 << 20);
  ::close(fd);
  ASSERT_TRUE(bytes);
  const auto view = bytes->view();
  ASSERT_GT(view.size(), 5u);
  EXPECT_LT(view.size(), std::size_t{1} << 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), 5), "Name:");
}

}  // namespace
}  // namespace pagefold
