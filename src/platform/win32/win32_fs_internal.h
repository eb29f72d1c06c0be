// File-system helpers shared by the backend's file-system sources.
#pragma once

#include <cstdint>

#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {
namespace Win32 {

// A 64-bit size from the two halves the find and attribute records carry.
inline uint64_t SizeFromHalves(DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; }

// Size of a file as the seam reports it: 0 for a folder.
inline uint64_t EntrySize(DWORD attributes, DWORD high, DWORD low) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : SizeFromHalves(high, low);
}

}  // namespace Win32
}  // namespace Platform
}  // namespace UQ
