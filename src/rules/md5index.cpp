/*
 * Builds a compact lookup table from black and white digest lists and answers queries against it.
 * The Add methods parse hex text and queue entries, with equal black verdicts stored once and
 * their names packed into one string. Finish sorts and merges the queue, then builds a directory
 * over the leading digest bits. Find picks its bucket through that directory, so both must derive
 * the bucket from a digest in the same way.
 */
#include "rules/md5index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace UQ {
namespace {

bool DigestLess(const Md5Digest& a, const Md5Digest& b) { return std::memcmp(a.data(), b.data(), 16) < 0; }

}  // namespace

Status Md5Index::ParseHex(const std::u16string& text, Md5Digest* digest) {
  if (text.size() != 32) return Status::Corruption(u"read the digest (not 32 units)");
  for (size_t i = 0; i < 32; ++i) {
    const char16_t c = Platform::ToUpperC(text[i]);
    int nibble;
    if (c >= u'0' && c <= u'9') {
      nibble = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      nibble = c - u'A' + 10;
    } else {
      return Status::Corruption(u"read the digest (not a hex digit)");
    }
    uint8_t& byte = (*digest)[i / 2];
    // The high nibble comes first and overwrites the byte, so the digest needs no initial value:
    // "A7" gives 0xA0, then 0xA7. A failure midway leaves the earlier bytes written.
    byte = (i % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : static_cast<uint8_t>(byte | nibble);
  }
  return Status::Ok();
}

// Big-endian, so numeric order matches the memcmp order of the sorted entries and each bucket is
// one contiguous run; hex bytes 12 34 56 78 give 0x12345678.
uint32_t Md5Index::Prefix(const uint8_t* digest) {
  return uint32_t(digest[0]) << 24 | uint32_t(digest[1]) << 16 | uint32_t(digest[2]) << 8 | digest[3];
}

void Md5Index::Clear() { *this = Md5Index(); }

// The bucket narrows the search to about one entry for digests that are
// spread as real ones are; a crafted run of equal prefixes costs a binary
// search, never a long scan.
bool Md5Index::Find(const uint8_t* digest, Hit* hit) const {
  if (entries_.empty()) return false;
  // With a single bucket the shift would be 32, which is undefined for a 32-bit value.
  const uint32_t bucket = bucketShift_ >= 32 ? 0 : Prefix(digest) >> bucketShift_;
  const Entry* first = entries_.data() + directory_[bucket];
  const Entry* last = entries_.data() + directory_[bucket + 1];
  const Entry* found = nullptr;
  if (last - first <= kScanLimit) {
    uint64_t wanted[2];
    std::memcpy(wanted, digest, 16);
    for (const Entry* e = first; e != last; ++e) {
      uint64_t held[2];
      std::memcpy(held, e->digest.data(), 16);
      if (held[0] == wanted[0] && held[1] == wanted[1]) {
        found = e;
        break;
      }
    }
    if (found == nullptr) return false;
  } else {
    found = std::lower_bound(first, last, digest, [](const Entry& entry, const uint8_t* wanted) {
      return std::memcmp(entry.digest.data(), wanted, 16) < 0;
    });
    if (found == last || std::memcmp(found->digest.data(), digest, 16) != 0) return false;
  }
  *hit = Hit();
  hit->white = (found->verdict & kWhiteBit) != 0;
  // The remaining bits are the verdict's index plus one, so 0 means the digest has no black entry.
  const uint32_t black = found->verdict & ~kWhiteBit;
  if (black != 0) {
    const StoredVerdict& v = verdicts_[black - 1];
    hit->black = true;
    hit->verdict.sec = v.sec;
    hit->verdict.dan = v.dan;
    hit->verdict.rsk = v.rsk;
    // A view into names_, valid only while this index keeps that string unchanged.
    hit->verdict.name = std::u16string_view(names_.data() + v.nameOffset, v.nameLength);
  }
  return true;
}

void Md5IndexBuilder::AddBlack(const std::u16string& md5, uint16_t sec, uint16_t dan, uint16_t rsk,
                               const std::u16string& name) {
  ++index_.blackCount_;
  Md5Digest digest;
  // A text that is no digest is counted and passed over.
  if (!Md5Index::ParseHex(md5, &digest).ok()) return;
  if (name.size() > std::numeric_limits<uint32_t>::max() ||
      index_.names_.size() > std::numeric_limits<uint32_t>::max() - name.size() ||
      index_.verdicts_.size() >= Md5Index::kWhiteBit - 1) {
    throw std::bad_alloc();  // beyond what the compact form can address
  }
  // The three numbers are always the last three units, so different verdicts cannot share a key,
  // whatever the name holds.
  std::u16string key = name;
  key.push_back(static_cast<char16_t>(sec));
  key.push_back(static_cast<char16_t>(dan));
  key.push_back(static_cast<char16_t>(rsk));
  const auto inserted = verdictIds_.emplace(std::move(key), static_cast<uint32_t>(index_.verdicts_.size()));
  if (inserted.second) {
    Md5Index::StoredVerdict stored{static_cast<uint32_t>(index_.names_.size()),
                                   static_cast<uint32_t>(name.size()), sec, dan, rsk};
    try {
      index_.verdicts_.push_back(stored);
      index_.names_ += name;
    } catch (const std::bad_alloc&) {
      // Without this, a later equal verdict would find an id whose row or name was not stored.
      verdictIds_.erase(inserted.first);
      throw;
    }
  }
  pending_.push_back(Md5Index::Entry{digest, inserted.first->second + 1});
}

void Md5IndexBuilder::AddWhite(const std::u16string& md5) {
  ++index_.whiteCount_;
  Md5Digest digest;
  if (Md5Index::ParseHex(md5, &digest).ok()) pending_.push_back(Md5Index::Entry{digest, Md5Index::kWhiteBit});
}

Md5Index Md5IndexBuilder::Finish() {
  // Stable: of the entries for one digest, the first black one in document
  // order comes first among the black ones.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Md5Index::Entry& a, const Md5Index::Entry& b) {
    return DigestLess(a.digest, b.digest);
  });
  size_t kept = 0;
  for (size_t i = 0; i < pending_.size();) {
    Md5Index::Entry merged{pending_[i].digest, 0};
    for (; i < pending_.size() && pending_[i].digest == merged.digest; ++i) {
      // For one digest, a white entry, a black 3 and a black 5 merge to the white bit plus 3.
      const uint32_t verdict = pending_[i].verdict;
      if ((verdict & Md5Index::kWhiteBit) != 0) {
        merged.verdict |= Md5Index::kWhiteBit;
      } else if ((merged.verdict & ~Md5Index::kWhiteBit) == 0) {
        merged.verdict |= verdict;
      }
    }
    pending_[kept++] = merged;
  }
  pending_.resize(kept);

  Md5Index& index = index_;
  index.entries_.assign(pending_.begin(), pending_.end());  // exactly sized
  std::vector<Md5Index::Entry>().swap(pending_);
  std::unordered_map<std::u16string, uint32_t>().swap(verdictIds_);
  index.verdicts_.shrink_to_fit();
  index.names_.shrink_to_fit();

  // About one bucket per entry, rounded down to a power of two.
  int bits = 0;
  while (bits < 24 && (size_t(2) << bits) <= index.entries_.size()) ++bits;
  // Five entries give bits = 2: four buckets, picked by the top two bits through a shift of 30.
  index.bucketShift_ = static_cast<uint32_t>(32 - bits);
  index.directory_.assign((size_t(1) << bits) + 1, 0);
  for (const Md5Index::Entry& entry : index.entries_) {
    const uint32_t bucket = bits == 0 ? 0 : Md5Index::Prefix(entry.digest.data()) >> index.bucketShift_;
    ++index.directory_[bucket + 1];
  }
  // Running sums turn counts into start offsets: buckets of 2, 0, 3 and 0 entries give 0, 2, 2, 5,
  // 5, and the extra last slot ends the last bucket.
  for (size_t b = 1; b < index.directory_.size(); ++b) index.directory_[b] += index.directory_[b - 1];

  Md5Index built = std::move(index_);
  // A move need not reset plain counters, so a fresh index is assigned to leave the builder empty.
  index_ = Md5Index();
  return built;
}

}  // namespace UQ
