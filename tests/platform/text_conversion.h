// Whole-text conversions through MultiByteToWide and WideToMultiByte, for the
// text tests every backend passes and those of one backend. Each asks for the
// size first, then converts into exactly that room; a refusal gives empty text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace UQ {
namespace Platform {

inline std::u16string FromBytes(uint32_t codePage, const std::string& bytes) {
  int n = 0;
  if (!MultiByteToWide(codePage, bytes.data(), int(bytes.size()), nullptr, 0, &n).ok()) n = 0;
  std::u16string out(size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    int written = 0;
    EXPECT_TRUE(MultiByteToWide(codePage, bytes.data(), int(bytes.size()), &out[0], n, &written).ok());
    EXPECT_EQ(written, n);
  }
  return out;
}

inline std::string ToBytes(uint32_t codePage, const std::u16string& text) {
  int n = 0;
  if (!WideToMultiByte(codePage, text.data(), int(text.size()), nullptr, 0, &n).ok()) n = 0;
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) {
    int written = 0;
    EXPECT_TRUE(WideToMultiByte(codePage, text.data(), int(text.size()), &out[0], n, &written).ok());
    EXPECT_EQ(written, n);
  }
  return out;
}

}  // namespace Platform
}  // namespace UQ
