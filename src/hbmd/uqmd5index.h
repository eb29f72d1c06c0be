// Index from a binary MD5 digest to the first black-list entry and the first
// white-list entry that hold it, built once when a rule set is loaded, so that
// a list lookup costs the same whatever the list's length. Its answer is the
// document-order scan's: list texts compare ignoring case per code unit (C
// locale), so a text of 32 hex digits in either case stands for exactly one
// digest, and any other text can never equal a digest's hex form and is not
// indexed. Immutable after Build; safe to read from any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UQ {

using Md5Digest = std::array<uint8_t, 16>;

class UQMd5Index {
 public:
  static constexpr int32_t kNone = -1;

  struct Hit {
    int32_t black = kNone;  // index into the black list, or kNone
    int32_t white = kNone;  // index into the white list, or kNone
  };

  // The digest spelled by a 32-unit hex text (digits, "a"-"f", "A"-"F").
  // False for any other text.
  static bool ParseHex(const std::u16string& text, Md5Digest* digest);

  // Replaces the index with one over `blackTexts` and `whiteTexts`, given as
  // accessors so that callers keep their own records. May throw bad_alloc;
  // the index is then empty.
  template <typename BlackList, typename WhiteList, typename BlackText, typename WhiteText>
  void Build(const BlackList& black, BlackText blackText, const WhiteList& white, WhiteText whiteText) {
    Reset(black.size() + white.size());
    Md5Digest digest;
    for (size_t i = 0; i < black.size(); ++i) {
      if (ParseHex(blackText(black[i]), &digest)) Insert(digest, true, static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < white.size(); ++i) {
      if (ParseHex(whiteText(white[i]), &digest)) Insert(digest, false, static_cast<int32_t>(i));
    }
  }

  Hit Find(const uint8_t* digest) const;
  void Clear();
  size_t size() const { return used_; }

 private:
  struct Slot {
    Md5Digest digest;
    Hit hit;  // both kNone: the slot is free
  };

  static size_t HashOf(const uint8_t* digest);
  void Reset(size_t expected);
  // Records `index` unless an earlier entry of the same list already holds the digest.
  void Insert(const Md5Digest& digest, bool black, int32_t index);

  std::vector<Slot> slots_;  // open addressing, linear probing; size a power of two
  size_t mask_ = 0;
  size_t used_ = 0;
};

}  // namespace UQ
