// The MD5 black and white lists of a rule set, kept compactly: once loading
// has logged what it must, an entry needs only its digest and its verdict.
// Each distinct digest is stored once, with the verdict of the first black
// entry that holds it and whether the white list holds it; verdicts are
// stored once per distinct verdict. The answer is the document-order scan's:
// list texts compare ignoring case per code unit (C locale), so a text of 32
// hex digits in either case stands for exactly one digest, and any other text
// can never equal a digest's hex form and is only counted.
//
// Built once by Md5IndexBuilder while a rule set loads; immutable after,
// and safe to read from any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/status.h"

namespace UQ {

using Md5Digest = std::array<uint8_t, 16>;

class Md5Index {
 public:
  // A black entry's verdict, normalised. `name` points into the index and
  // lives as long as it.
  struct Verdict {
    uint16_t sec = 0;
    uint16_t dan = 0;
    uint16_t rsk = 0;
    std::u16string_view name;
  };
  struct Hit {
    bool black = false;  // `verdict` is the first black entry's
    bool white = false;  // the white list holds the digest
    Verdict verdict;
  };

  // The digest spelled by a 32-unit hex text (digits, "a"-"f", "A"-"F").
  // kCorruption for any other text (`*digest` is then unspecified).
  static Status ParseHex(const std::u16string& text, Md5Digest* digest);

  // False when neither list holds `digest` (16 bytes).
  bool Find(const uint8_t* digest, Hit* hit) const;
  void Clear();

  // Entries accepted into each list, duplicates and texts that are no
  // digest included.
  size_t blackCount() const { return blackCount_; }
  size_t whiteCount() const { return whiteCount_; }
  // Distinct digests held.
  size_t size() const { return entries_.size(); }

 private:
  friend class Md5IndexBuilder;

  static constexpr uint32_t kWhiteBit = 0x80000000u;
  // Buckets up to this many entries are scanned; longer ones are searched.
  static constexpr std::ptrdiff_t kScanLimit = 8;

  struct Entry {
    Md5Digest digest;
    uint32_t verdict;  // kWhiteBit | (index into verdicts_ + 1, or 0 when no black entry)
  };
  struct StoredVerdict {
    uint32_t nameOffset;  // into names_
    uint32_t nameLength;
    uint16_t sec, dan, rsk;
  };

  static uint32_t Prefix(const uint8_t* digest);

  std::vector<Entry> entries_;       // sorted by digest, one per digest
  std::vector<uint32_t> directory_;  // entries_ of bucket b: [directory_[b], directory_[b + 1])
  uint32_t bucketShift_ = 32;        // bucket = Prefix(digest) >> bucketShift_ (0 when 32)
  std::vector<StoredVerdict> verdicts_;
  std::u16string names_;  // the verdict names, one after another
  size_t blackCount_ = 0;
  size_t whiteCount_ = 0;
};

// Collects list entries in document order and builds the index. All methods
// may throw bad_alloc; the builder is then to be dropped.
class Md5IndexBuilder {
 public:
  // A black entry with a normalised verdict; `md5` has 32 units.
  void AddBlack(const std::u16string& md5, uint16_t sec, uint16_t dan, uint16_t rsk,
                const std::u16string& name);
  // A white entry; `md5` has 32 units.
  void AddWhite(const std::u16string& md5);
  // The index over everything added; the builder is empty afterwards.
  Md5Index Finish();

 private:
  Md5Index index_;
  std::vector<Md5Index::Entry> pending_;                     // document order, blacks first
  std::unordered_map<std::u16string, uint32_t> verdictIds_;  // name + sec, dan, rsk units -> id
};

}  // namespace UQ
