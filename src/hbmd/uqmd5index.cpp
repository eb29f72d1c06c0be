/*
 * Open-addressed hash table keyed by binary digests. Reset sizes it for a known number of entries,
 * Insert fills it and Find walks the same probe sequence, starting at the hash masked to the table
 * size. Nothing grows the table later, so Insert relies on Reset having allowed for every entry.
 */
#include "hbmd/uqmd5index.h"

#include <cstring>

#include "platform/uqplatform.h"

namespace UQ {

bool UQMd5Index::ParseHex(const std::u16string& text, Md5Digest* digest) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = Platform::ToUpperC(text[i]);
    int nibble;
    if (c >= u'0' && c <= u'9') {
      nibble = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      nibble = c - u'A' + 10;
    } else {
      return false;
    }
    uint8_t& byte = (*digest)[i / 2];
    // The high digit overwrites the whole byte, so a reused digest leaves nothing behind: "3F"
    // gives 0x30, then 0x3F.
    byte = (i % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : static_cast<uint8_t>(byte | nibble);
  }
  return true;
}

// List digests come from the updater and are uniformly spread in practice;
// mixing both halves keeps crafted runs of equal prefixes from clustering.
size_t UQMd5Index::HashOf(const uint8_t* digest) {
  uint64_t lo, hi;
  std::memcpy(&lo, digest, 8);
  std::memcpy(&hi, digest + 8, 8);
  uint64_t h = lo ^ (hi * 0x9E3779B97F4A7C15ull);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<size_t>(h);
}

void UQMd5Index::Clear() {
  // Swapping with a temporary frees the storage, which clear() would keep.
  std::vector<Slot>().swap(slots_);
  mask_ = 0;
  used_ = 0;
}

void UQMd5Index::Reset(size_t expected) {
  Clear();
  if (expected == 0) return;
  // For 9 expected entries 16 is below 18, so the capacity becomes 32 and the mask 31.
  size_t capacity = 16;
  while (capacity < expected * 2) capacity *= 2;  // load at most one half
  slots_.assign(capacity, Slot{});
  mask_ = capacity - 1;
}

void UQMd5Index::Insert(const Md5Digest& digest, bool black, int32_t index) {
  // Ends because at least half the slots stay free.
  for (size_t i = HashOf(digest.data()) & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    const bool free = slot.hit.black == kNone && slot.hit.white == kNone;
    if (free) {
      slot.digest = digest;
      ++used_;
    } else if (slot.digest != digest) {
      continue;
    }
    int32_t& target = black ? slot.hit.black : slot.hit.white;
    if (target == kNone) target = index;  // the first in document order wins
    return;
  }
}

UQMd5Index::Hit UQMd5Index::Find(const uint8_t* digest) const {
  if (slots_.empty()) return Hit{};
  for (size_t i = HashOf(digest) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    // A free slot proves absence, since entries are never removed singly.
    if (slot.hit.black == kNone && slot.hit.white == kNone) return Hit{};
    if (std::memcmp(slot.digest.data(), digest, 16) == 0) return slot.hit;
  }
}

}  // namespace UQ
