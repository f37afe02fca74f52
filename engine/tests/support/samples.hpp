// Where the real section files are, and the skip every test that reads them takes in a
// checkout that has none beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace pagefold::fixture {

inline std::filesystem::path samples_dir() { return PAGEFOLD_SAMPLES_DIR; }
inline bool have_samples() { return std::filesystem::is_directory(samples_dir()); }

}  // namespace pagefold::fixture

#define PAGEFOLD_SKIP_WITHOUT_SAMPLES()     \
  if (!::pagefold::fixture::have_samples()) \
  GTEST_SKIP() << "the real samples are missing: " << ::pagefold::fixture::samples_dir().string()
