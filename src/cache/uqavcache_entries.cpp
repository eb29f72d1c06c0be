// The eight entry operations of the scan-result cache and their helpers.
// None of them locks: the caller holds lock() around each white/black pair.
#include <memory>
#include <new>
#include <utility>

#include "cache/uqavcacheimpl.h"
#include "log/uqlogger.h"

namespace UQ {
namespace {

// Records keep the line numbers of the original source layout, which support
// staff match against; the source file name is the same for every operation.
constexpr char16_t kSourceFile[] = u"uqavcacheimpl.cpp";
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

// Reads the file's digest into `key`. An all-zero digest (no MD5 known) is
// refused with the operation's warning; so is a null pointer from a host that
// breaks the never-null contract, rather than being read.
bool ReadDigest(IScanFileInfo* file, const char16_t* function, int line, const char16_t* message,
                Md5Key* key) {
  const uint8_t* digest = file->GetMd5();
  if (digest != nullptr) {
    *key = Md5Key::FromDigest(digest);
    if (!key->IsZero()) return true;
  }
  UQLogger::Log(LogLevelWarning, kSourceFile, function, line, message);
  return false;
}

// Answers the bits of `matched` from a white entry; counts one hit per bit
// when `count` is set. True when any bit was answered.
bool AnswerWhite(WhiteCacheEntry* entry, uint32_t types, CacheQueryResult* query, bool count) {
  const uint32_t matched = entry->types & types;
  const uint32_t now = count ? Now() : 0;
  const uint32_t bits[] = {ScanType2, ScanType1};
  for (uint32_t bit : bits) {
    if ((matched & bit) == 0) continue;
    query->hitTypes |= bit;
    MatchResult& slot = bit == ScanType2 ? query->type2Result : query->type1Result;
    slot.category = kCategoryWhite;
    slot.level = 0;
    if (count) {
      ++entry->hitCount;
      entry->lastHitTime = now;
    }
  }
  return (matched & kBothTypes) != 0;
}

}  // namespace

bool UQAvCacheImpl::CopyBlackEntryToResult(const BlackCacheEntry& entry, uint32_t types,
                                           CacheQueryResult* query) {
  const uint32_t matched = entry.types & types;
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

bool UQAvCacheImpl::AddWhiteCacheItem(uint32_t types, const Md5Key& digest) {
  try {
    std::unique_ptr<WhiteCacheEntry> entry(NewCacheEntry<WhiteCacheEntry>());
    entry->types = types;
    entry->hitCount = 1;
    entry->lastHitTime = Now();
    // A present key refuses the insert; the new entry is then freed here.
    if (!whiteCache_.insert(digest, entry.get())) return false;
    entry.release();  // the table owns it now
    return true;
  } catch (...) {
    return false;  // nothing was inserted; the entry, if made, is freed
  }
}

bool UQAvCacheImpl::AddBlackCacheItem(uint32_t types, const Md5Key& digest, const MatchResult* verdict) {
  if ((types & kBothTypes) == 0) return false;
  try {
    std::unique_ptr<BlackCacheEntry> entry(NewCacheEntry<BlackCacheEntry>());
    entry->hitCount = 1;
    entry->lastHitTime = Now();
    if (types & ScanType2) {
      entry->types |= ScanType2;
      StoreVerdict(*verdict, &entry->type2Category, &entry->type2Level, entry->type2Name);
    }
    if (types & ScanType1) {
      entry->types |= ScanType1;
      StoreVerdict(*verdict, &entry->type1Category, &entry->type1Level, entry->type1Name);
    }
    // A present key refuses the insert; the new entry is then freed here.
    if (!blackCache_.insert(digest, entry.get())) return false;
    entry.release();  // the table owns it now
    return true;
  } catch (...) {
    return false;
  }
}

bool UQAvCacheImpl::ScanMatchWhiteData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::ScanMatchWhiteData";
  Md5Key key;
  if (file == nullptr || query == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineScanWhiteNoDigest, u"scan whitedata md5 empty", &key)) return false;
  auto it = whiteCache_.find(key);
  if (it == whiteCache_.end()) return false;
  return AnswerWhite(it->second, types, query, true);
}

bool UQAvCacheImpl::GetWhiteCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::GetWhiteCacheItem";
  Md5Key key;
  if (file == nullptr || query == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineGetWhiteNoDigest, u"get whitedata md5 empty", &key)) return false;
  auto it = whiteCache_.find(key);
  if (it == whiteCache_.end()) return false;
  return AnswerWhite(it->second, types, query, false);
}

bool UQAvCacheImpl::ScanMatchBlackData(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::ScanMatchBlackData";
  Md5Key key;
  if (file == nullptr || query == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineScanBlackNoDigest, u"scan blackdata md5 empty", &key)) return false;
  auto it = blackCache_.find(key);
  if (it == blackCache_.end() || (types & kBothTypes) == 0) return false;
  BlackCacheEntry* entry = it->second;
  if (!CopyBlackEntryToResult(*entry, types, query)) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineScanBlackConvertFailed,
                  u"black data match failed - convertblackdata");
    return false;
  }
  ++entry->hitCount;  // once, however many types hit
  entry->lastHitTime = Now();
  return true;
}

bool UQAvCacheImpl::GetBlackCacheItem(IScanFileInfo* file, uint32_t types, CacheQueryResult* query) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::GetBlackCacheItem";
  Md5Key key;
  if (file == nullptr || query == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineGetBlackNoDigest, u"get blackdata md5 empty", &key)) return false;
  auto it = blackCache_.find(key);
  if (it == blackCache_.end() || (types & kBothTypes) == 0) return false;
  if (!CopyBlackEntryToResult(*it->second, types, query)) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineGetBlackConvertFailed,
                  u"get black cache data - convert data failed md5=%s", Md5ToHexText(key.bytes).text);
    return false;
  }
  return true;
}

bool UQAvCacheImpl::SetWhiteCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::SetWhiteCacheItem";
  static constexpr char16_t kInvalidType[] = u"set white cache data - invalid data type md5=%s";
  Md5Key key;
  if (file == nullptr || verdict == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineSetWhiteNoDigest, u"set whitedata md5 empty", &key)) return false;
  auto it = whiteCache_.find(key);
  if (verdict->category != kCategoryWhite) {
    if (it != whiteCache_.end()) EraseAndFree(whiteCache_, it);
    return false;
  }
  const uint32_t bits = types & kBothTypes;
  if (it != whiteCache_.end()) {
    if (bits == 0) {
      UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineSetWhiteExistingNoType, kInvalidType,
                    Md5ToHexText(key.bytes).text);
      return false;
    }
    it->second->types |= bits;  // widens only; the hit data stays
    return true;
  }
  if (bits == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineSetWhiteNewNoType, kInvalidType,
                  Md5ToHexText(key.bytes).text);
    return false;
  }
  // A new white entry reports false, so that the caller goes on to the black
  // operation, which removes a black entry of the same file.
  AddWhiteCacheItem(types, key);
  return false;
}

bool UQAvCacheImpl::SetBlackCacheItem(IScanFileInfo* file, uint32_t types, const MatchResult* verdict) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::SetBlackCacheItem";
  Md5Key key;
  if (file == nullptr || verdict == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineSetBlackNoDigest, u"set blackdata md5 empty", &key)) return false;
  auto it = blackCache_.find(key);
  if (verdict->category != kCategoryRisk && verdict->category != kCategoryDanger) {
    if (it != blackCache_.end()) EraseAndFree(blackCache_, it);
    return false;
  }
  if (it == blackCache_.end()) return AddBlackCacheItem(types, key, verdict);
  if ((types & kBothTypes) == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineSetBlackNoType,
                  u"set black cache data - invalid data type md5=%s", Md5ToHexText(key.bytes).text);
    return false;
  }
  BlackCacheEntry* entry = it->second;
  if (types & ScanType2) {
    entry->types |= ScanType2;
    StoreVerdict(*verdict, &entry->type2Category, &entry->type2Level, entry->type2Name);
  }
  if (types & ScanType1) {
    entry->types |= ScanType1;
    StoreVerdict(*verdict, &entry->type1Category, &entry->type1Level, entry->type1Name);
  }
  return true;
}

bool UQAvCacheImpl::DeleteWhiteCacheItem(IScanFileInfo* file, uint32_t types) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::DeleteWhiteCacheItem";
  Md5Key key;
  if (file == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineDeleteWhiteNoDigest, u"del whitedata md5 empty", &key)) return false;
  auto it = whiteCache_.find(key);
  if (it == whiteCache_.end()) return false;
  if ((it->second->types & types & kBothTypes) == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineDeleteWhiteNoType,
                  u"del white cache data - invalid data type md5=%s", Md5ToHexText(key.bytes).text);
    return false;
  }
  EraseAndFree(whiteCache_, it);  // the whole entry goes, the other type's data too
  return true;
}

bool UQAvCacheImpl::DeleteBlackCacheItem(IScanFileInfo* file, uint32_t types) {
  static constexpr char16_t kFunction[] = u"UQ::UQAvCacheImpl::DeleteBlackCacheItem";
  Md5Key key;
  if (file == nullptr) return false;
  if (!ReadDigest(file, kFunction, kLineDeleteBlackNoDigest, u"del blackdata md5 empty", &key)) return false;
  auto it = blackCache_.find(key);
  if (it == blackCache_.end()) return false;
  if ((it->second->types & types & kBothTypes) == 0) {
    UQLogger::Log(LogLevelError, kSourceFile, kFunction, kLineDeleteBlackNoType,
                  u"del black cache data - invalid data type md5=%s", Md5ToHexText(key.bytes).text);
    return false;
  }
  EraseAndFree(blackCache_, it);
  return true;
}

}  // namespace UQ
