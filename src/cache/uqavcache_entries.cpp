// The eight entry operations of the scan-result cache and their helpers.
// None of them locks: the caller holds lock() around each white/black pair,
// shared for the lookups, exclusively for the changes.
#include <cstring>
#include <new>

#include "cache/entryversions.h"
#include "cache/uqavcacheimpl.h"
#include "log/uqlogger.h"

namespace UQ {
namespace {

// Records keep fixed line numbers, which support staff match against with
// the class's one source name (UQAvCacheImpl::kLogSource).
constexpr const char16_t* kSourceFile = UQAvCacheImpl::kLogSource;
constexpr char16_t kKeyPresent[] = u"add an entry (the key is present)";
constexpr int kLineScanWhiteNoDigest = 399;
constexpr int kLineScanBlackNoDigest = 452;
constexpr int kLineScanBlackConvertFailed = 478;
constexpr int kLineGetWhiteNoDigest = 599;
constexpr int kLineGetBlackNoDigest = 650;
constexpr int kLineGetBlackConvertFailed = 675;
constexpr int kLineSetWhiteNoDigest = 723;
constexpr int kLineSetWhiteExistingNoType = 763;
constexpr int kLineSetWhiteNewNoType = 778;
constexpr int kLineSetBlackNoDigest = 806;
constexpr int kLineSetBlackNoType = 863;
constexpr int kLineDeleteWhiteNoDigest = 888;
constexpr int kLineDeleteWhiteNoType = 921;
constexpr int kLineDeleteBlackNoDigest = 937;
constexpr int kLineDeleteBlackNoType = 968;
constexpr uint32_t kBothTypes = ScanType1 | ScanType2;

uint32_t Now() { return static_cast<uint32_t>(Platform::CurrentTimeSeconds()); }

// Copies a verdict name so that the copy always ends with a NUL inside its
// 32 bytes: at most 31 bytes, up to the first NUL, the rest zero. A host name
// of 32 bytes without terminator must not leak out unterminated.
void CopyName(char (&to)[32], const char (&from)[32]) {
  size_t n = 0;
  while (n < sizeof(to) - 1 && from[n] != '\0') {
    to[n] = from[n];
    ++n;
  }
  std::memset(to + n, 0, sizeof(to) - n);
}

void StoreVerdict(const MatchResult& verdict, uint16_t* category, uint16_t* level, char (&name)[32]) {
  *category = static_cast<uint16_t>(verdict.category);
  *level = static_cast<uint16_t>(verdict.level);
  CopyName(name, verdict.name);
}

void LoadVerdict(uint16_t category, uint16_t level, const char (&name)[32], MatchResult* out) {
  out->category = category;
  out->level = level;
  CopyName(out->name, name);
}

// The fields a rewrite in place may change, copied from `from` with
// LoadAcquire (the copy's hit fields are left as they are).
void CopyVerdictsBesideRewrites(const BlackCacheEntry& from, BlackCacheEntry* to) {
  to->types.Store(from.types.Load(std::memory_order_acquire));
  to->type2Category = LoadAcquire(from.type2Category);
  to->type2Level = LoadAcquire(from.type2Level);
  to->type1Category = LoadAcquire(from.type1Category);
  to->type1Level = LoadAcquire(from.type1Level);
  for (size_t i = 0; i < sizeof(from.type2Name); ++i) to->type2Name[i] = LoadAcquire(from.type2Name[i]);
  for (size_t i = 0; i < sizeof(from.type1Name); ++i) to->type1Name[i] = LoadAcquire(from.type1Name[i]);
}

// StoreVerdict for a half that lookups may read at the same time.
void StoreVerdictBesideReaders(const MatchResult& verdict, uint16_t* category, uint16_t* level,
                               char (&name)[32]) {
  char stored[32];
  CopyName(stored, verdict.name);
  StoreRelease(*category, static_cast<uint16_t>(verdict.category));
  StoreRelease(*level, static_cast<uint16_t>(verdict.level));
  for (size_t i = 0; i < sizeof(stored); ++i) StoreRelease(name[i], stored[i]);
}

// True when StoreVerdict would leave the half as it is.
bool HalfHolds(const MatchResult& verdict, uint16_t category, uint16_t level, const char (&name)[32]) {
  if (category != static_cast<uint16_t>(verdict.category) || level != static_cast<uint16_t>(verdict.level)) {
    return false;
  }
  char stored[32];
  CopyName(stored, verdict.name);
  return std::memcmp(stored, name, sizeof(stored)) == 0;
}

// True when storing `verdict` for the type bits of `bits` would change
// nothing in the entry.
bool BlackVerdictHeld(const BlackCacheEntry& entry, uint32_t bits, const MatchResult& verdict) {
  if ((entry.types.Load() & bits) != bits) return false;
  if ((bits & ScanType2) && !HalfHolds(verdict, entry.type2Category, entry.type2Level, entry.type2Name)) {
    return false;
  }
  return (bits & ScanType1) == 0 ||
         HalfHolds(verdict, entry.type1Category, entry.type1Level, entry.type1Name);
}

// A key that names no digest (none given, or all zero) is refused with the
// operation's warning.
bool KeyPresent(const CacheKey& key, const char16_t* function, int line, const char16_t* message) {
  if (key.present) return true;
  UQLogger::Log(LogLevelWarning, kSourceFile, function, line, message);
  return false;
}

// Answers the bits of `matched` from a white entry; counts one hit per bit
// when `count` is set (atomically: other lookups may count on the same entry
// at once). True when any bit was answered.
bool AnswerWhite(WhiteCacheEntry& entry, uint32_t types, CacheQueryResult* query, bool count) {
  const uint32_t matched = entry.types.Load() & types;
  const uint32_t bits[] = {ScanType2, ScanType1};
  uint32_t hits = 0;
  for (uint32_t bit : bits) {
    if ((matched & bit) == 0) continue;
    query->hitTypes |= bit;
    MatchResult& slot = bit == ScanType2 ? query->type2Result : query->type1Result;
    slot.category = kCategoryWhite;
    slot.level = 0;
    ++hits;
  }
  if (count && hits > 0) {
    entry.hitCount.Add(hits);
    StampHit(entry, Now());
  }
  return (matched & kBothTypes) != 0;
}

}  // namespace

// A null digest from a host that breaks the never-null contract is refused
// rather than read.
CacheKey CacheKey::FromFile(IScanFileInfo* file) {
  CacheKey key{Md5Key::Zero(), 0, false};
  const uint8_t* digest = file->GetMd5();
  if (digest == nullptr) return key;
  key.key = Md5Key::FromDigest(digest);
  key.present = !key.key.IsZero();
  if (key.present) key.hash = Md5KeyHash::Md5KeyHashValue(key.key);
  return key;
}

bool UQAvCacheImpl::ScanMatchWhiteData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  return file != nullptr && ScanMatchWhiteData(CacheKey::FromFile(file), types, query);
}
bool UQAvCacheImpl::ScanMatchBlackData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  return file != nullptr && ScanMatchBlackData(CacheKey::FromFile(file), types, query);
}
bool UQAvCacheImpl::GetWhiteCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  return file != nullptr && GetWhiteCacheItem(CacheKey::FromFile(file), types, query);
}
bool UQAvCacheImpl::GetBlackCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  return file != nullptr && GetBlackCacheItem(CacheKey::FromFile(file), types, query);
}
bool UQAvCacheImpl::SetWhiteCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) {
  return file != nullptr && SetWhiteCacheItem(CacheKey::FromFile(file), types, verdict);
}
bool UQAvCacheImpl::SetBlackCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) {
  return file != nullptr && SetBlackCacheItem(CacheKey::FromFile(file), types, verdict);
}
bool UQAvCacheImpl::DeleteWhiteCacheItem(IScanFileInfo* file, uint32_t types) {
  return file != nullptr && DeleteWhiteCacheItem(CacheKey::FromFile(file), types);
}
bool UQAvCacheImpl::DeleteBlackCacheItem(IScanFileInfo* file, uint32_t types) {
  return file != nullptr && DeleteBlackCacheItem(CacheKey::FromFile(file), types);
}

bool UQAvCacheImpl::CopyBlackEntryToResult(const BlackCacheEntry& entry, uint32_t types,
                                           CacheQueryResult* query) {
  const uint32_t matched = entry.types.Load() & types;
  if (matched & ScanType2) {
    query->hitTypes |= ScanType2;
    LoadVerdict(entry.type2Category, entry.type2Level, entry.type2Name, &query->type2Result);
  }
  if (matched & ScanType1) {
    query->hitTypes |= ScanType1;
    LoadVerdict(entry.type1Category, entry.type1Level, entry.type1Name, &query->type1Result);
  }
  return (matched & kBothTypes) != 0;
}

Status UQAvCacheImpl::AddWhiteCacheItem(uint32_t types, const Md5Key& digest) {
  try {
    WhiteCacheEntry entry{};
    entry.types.Store(types);
    entry.hitCount.Store(1);
    entry.lastHitTime.Store(Now());
    return whiteCache_.insert(digest, entry) ? Status::Ok() : Status::Error(kKeyPresent);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"add a white entry");  // nothing was inserted
  }
}

Status UQAvCacheImpl::AddBlackCacheItem(uint32_t types, const Md5Key& digest, const MatchResult* verdict) {
  if ((types & kBothTypes) == 0) return Status::Error(u"add a black entry (no scan type)");
  try {
    BlackCacheEntry entry{};
    entry.hitCount.Store(1);
    entry.lastHitTime.Store(Now());
    if (types & ScanType2) {
      entry.types.Or(ScanType2);
      StoreVerdict(*verdict, &entry.type2Category, &entry.type2Level, entry.type2Name);
    }
    if (types & ScanType1) {
      entry.types.Or(ScanType1);
      StoreVerdict(*verdict, &entry.type1Category, &entry.type1Level, entry.type1Name);
    }
    return blackCache_.insert(digest, entry) ? Status::Ok() : Status::Error(kKeyPresent);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"add a black entry");
  }
}

bool UQAvCacheImpl::ScanMatchWhiteData(const CacheKey& key, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::ScanMatchWhiteData";
  if (query == nullptr) return false;
  if (!KeyPresent(key, kFunction, kLineScanWhiteNoDigest, u"scan whitedata md5 empty")) return false;
  auto it = whiteCache_.find(key.key, key.hash);
  if (it == whiteCache_.end()) return false;
  return AnswerWhite(it->second, types, query, true);
}

bool UQAvCacheImpl::GetWhiteCacheItem(const CacheKey& key, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::GetWhiteCacheItem";
  if (query == nullptr) return false;
  if (!KeyPresent(key, kFunction, kLineGetWhiteNoDigest, u"get whitedata md5 empty")) return false;
  auto it = whiteCache_.find(key.key, key.hash);
  if (it == whiteCache_.end()) return false;
  return AnswerWhite(it->second, types, query, false);
}

bool UQAvCacheImpl::ScanMatchBlackData(const CacheKey& key, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::ScanMatchBlackData";
  if (query == nullptr) return false;
  if (!KeyPresent(key, kFunction, kLineScanBlackNoDigest, u"scan blackdata md5 empty")) return false;
  auto it = blackCache_.find(key.key, key.hash);
  if (it == blackCache_.end() || (types & kBothTypes) == 0) return false;
  BlackCacheEntry& entry = it->second;
  if (!CopyBlackEntryToResult(ReadBlackVerdicts(entry, key.hash), types, query)) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineScanBlackConvertFailed,
                  u"black data match failed - convertblackdata");
    return false;
  }
  entry.hitCount.Add(1);  // once, however many types hit; atomically beside other lookups
  StampHit(entry, Now());
  return true;
}

bool UQAvCacheImpl::GetBlackCacheItem(const CacheKey& key, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::GetBlackCacheItem";
  if (query == nullptr) return false;
  if (!KeyPresent(key, kFunction, kLineGetBlackNoDigest, u"get blackdata md5 empty")) return false;
  auto it = blackCache_.find(key.key, key.hash);
  if (it == blackCache_.end() || (types & kBothTypes) == 0) return false;
  if (!CopyBlackEntryToResult(ReadBlackVerdicts(it->second, key.hash), types, query)) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineGetBlackConvertFailed,
                  u"get black cache data - convert data failed md5=%s", Md5ToHexText(key.key.bytes).text);
    return false;
  }
  return true;
}

bool UQAvCacheImpl::SetWhiteCacheItem(const CacheKey& key, uint32_t types, const MatchResult* verdict) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::SetWhiteCacheItem";
  static constexpr char16_t kInvalidType[] = u"set white cache data - invalid data type md5=%s";
  if (verdict == nullptr) return false;
  if (!KeyPresent(key, kFunction, kLineSetWhiteNoDigest, u"set whitedata md5 empty")) return false;
  auto it = whiteCache_.find(key.key, key.hash);
  if (verdict->category != kCategoryWhite) {
    if (it != whiteCache_.end()) {
      whiteCache_.erase(it);
      whiteChanges_.NoteDeleted(key.key, Now());
    }
    return false;
  }
  const uint32_t bits = types & kBothTypes;
  if (it != whiteCache_.end()) {
    if (bits == 0) {
      UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineSetWhiteExistingNoType, kInvalidType,
                    Md5ToHexText(key.key.bytes).text);
      return false;
    }
    if ((it->second.types.Load() & bits) != bits) {
      it->second.types.Or(bits);  // widens only; the hit data stays
      whiteChanges_.NoteStored(key.key);
    }
    return true;
  }
  if (bits == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineSetWhiteNewNoType, kInvalidType,
                  Md5ToHexText(key.key.bytes).text);
    return false;
  }
  // A new white entry reports false, so that the caller goes on to the black
  // operation, which removes a black entry of the same file. The key was
  // just found missing, so the add fails only for want of memory, which
  // leaves the file uncached: it is scanned again, as an unknown file is.
  if (AddWhiteCacheItem(types, key.key).ok()) whiteChanges_.NoteStored(key.key);
  return false;
}

bool UQAvCacheImpl::SetBlackCacheItem(const CacheKey& key, uint32_t types, const MatchResult* verdict) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::SetBlackCacheItem";
  if (verdict == nullptr) return false;
  if (!KeyPresent(key, kFunction, kLineSetBlackNoDigest, u"set blackdata md5 empty")) return false;
  auto it = blackCache_.find(key.key, key.hash);
  if (verdict->category != kCategoryRisk && verdict->category != kCategoryDanger) {
    if (it != blackCache_.end()) {
      blackCache_.erase(it);
      blackChanges_.NoteDeleted(key.key, Now());
    }
    return false;
  }
  if (it == blackCache_.end()) {
    if (!AddBlackCacheItem(types, key.key, verdict).ok()) return false;
    blackChanges_.NoteStored(key.key);
    return true;
  }
  if ((types & kBothTypes) == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineSetBlackNoType,
                  u"set black cache data - invalid data type md5=%s", Md5ToHexText(key.key.bytes).text);
    return false;
  }
  BlackCacheEntry& entry = it->second;
  if (types & ScanType2) {
    entry.types.Or(ScanType2);
    StoreVerdict(*verdict, &entry.type2Category, &entry.type2Level, entry.type2Name);
  }
  if (types & ScanType1) {
    entry.types.Or(ScanType1);
    StoreVerdict(*verdict, &entry.type1Category, &entry.type1Level, entry.type1Name);
  }
  blackChanges_.NoteStored(key.key);
  return true;
}

// A white store is linearised at the read of the entry's types (a store of
// bits already held changes nothing) or at its widening; a black store at
// its copy of the entry (when it changes nothing) or inside its rewrite,
// which other rewrites of the stripe wait for. No other change can come
// between: adding or removing an entry, or narrowing its types, takes the
// exclusive hold. The finds also bring the entries into the processor's
// cache when the store falls back to the exclusive hold, which then holds
// everyone up for less time.
bool UQAvCacheImpl::TrySetCacheItemInPlace(const CacheKey& key, uint32_t types,
                                           const MatchResult* verdict) noexcept {
  const uint32_t bits = types & kBothTypes;
  if (verdict == nullptr || !key.present || bits == 0) return false;
  const bool white = verdict->category == kCategoryWhite;
  if (!white && verdict->category != kCategoryRisk && verdict->category != kCategoryDanger) return false;
  auto w = whiteCache_.find(key.key, key.hash);
  if (white) {
    // With a white entry present SetWhiteCacheItem reports done, so the
    // black step never runs.
    if (w == whiteCache_.end()) return false;
    AtomicField& held = w->second.types;
    // Rescanning a file stores what it holds already: no write, so the
    // entry's cache line stays shared among the lookups' cores.
    if ((held.Load() & bits) != bits) {
      held.Or(bits);
      whiteChanges_.NoteStored(key.key);
    }
    return true;
  }
  if (w != whiteCache_.end()) return false;  // the white entry goes
  auto b = blackCache_.find(key.key, key.hash);
  if (b == blackCache_.end()) return false;  // a new entry
  BlackCacheEntry& entry = b->second;
  if (BlackVerdictHeld(ReadBlackVerdicts(entry, key.hash), bits, *verdict)) return true;
  // The verdict is rewritten beside the lookups, which copy it as one
  // version (see EntryVersions).
  blackVersions_.BeginWrite(key.hash);
  if (bits & ScanType2)
    StoreVerdictBesideReaders(*verdict, &entry.type2Category, &entry.type2Level, entry.type2Name);
  if (bits & ScanType1)
    StoreVerdictBesideReaders(*verdict, &entry.type1Category, &entry.type1Level, entry.type1Name);
  entry.types.Or(bits, std::memory_order_release);
  blackVersions_.EndWrite(key.hash);
  blackChanges_.NoteStored(key.key);
  return true;
}

BlackCacheEntry UQAvCacheImpl::ReadBlackVerdicts(const BlackCacheEntry& entry, uint32_t hash) const {
  BlackCacheEntry copy{};
  for (;;) {
    const uint32_t begun = blackVersions_.BeginRead(hash);
    CopyVerdictsBesideRewrites(entry, &copy);
    if (blackVersions_.ReadStillValid(hash, begun)) return copy;
  }
}

bool UQAvCacheImpl::DeleteWhiteCacheItem(const CacheKey& key, uint32_t types) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::DeleteWhiteCacheItem";
  if (!KeyPresent(key, kFunction, kLineDeleteWhiteNoDigest, u"del whitedata md5 empty")) return false;
  auto it = whiteCache_.find(key.key, key.hash);
  if (it == whiteCache_.end()) return false;
  if ((it->second.types.Load() & types & kBothTypes) == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineDeleteWhiteNoType,
                  u"del white cache data - invalid data type md5=%s", Md5ToHexText(key.key.bytes).text);
    return false;
  }
  whiteCache_.erase(it);  // the whole entry goes, the other type's data too
  whiteChanges_.NoteDeleted(key.key, Now());
  return true;
}

bool UQAvCacheImpl::DeleteBlackCacheItem(const CacheKey& key, uint32_t types) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::DeleteBlackCacheItem";
  if (!KeyPresent(key, kFunction, kLineDeleteBlackNoDigest, u"del blackdata md5 empty")) return false;
  auto it = blackCache_.find(key.key, key.hash);
  if (it == blackCache_.end()) return false;
  if ((it->second.types.Load() & types & kBothTypes) == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineDeleteBlackNoType,
                  u"del black cache data - invalid data type md5=%s", Md5ToHexText(key.key.bytes).text);
    return false;
  }
  blackCache_.erase(it);
  blackChanges_.NoteDeleted(key.key, Now());
  return true;
}

}  // namespace UQ
