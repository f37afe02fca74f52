// Brotli streams for tests that feed the core's decoder.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sill {

// Encodes with window 22 into a buffer sized by BrotliEncoderMaxCompressedSize plus slack, then
// shrinks it to the written size. A failed encode is recorded as a test failure, not thrown.
inline std::vector<std::uint8_t> compress(const std::string& text, int quality = 11) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

}  // namespace sill
