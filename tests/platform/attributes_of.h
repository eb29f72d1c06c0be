// The attribute word of a path, for assertions that compare it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace UQ {
namespace Platform {

// What AttributesOf answers when the query fails (no attribute word has
// every bit set).
constexpr uint32_t kQueryFailed = 0xFFFFFFFFu;

inline uint32_t AttributesOf(const std::u16string& path) {
  uint32_t attributes = 0;
  return QueryFileAttributes(path, &attributes).ok() ? attributes : kQueryFailed;
}

}  // namespace Platform
}  // namespace UQ
