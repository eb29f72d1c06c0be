/*
 * Turns the id of a cache file check into the fixed text its refusal carries; several ids share
 * one text, so only the id tells them apart.
 */
#include "cache/cachefilecheck.h"

namespace UQ {

const char16_t* CacheFileCheck::StepOf(CacheFileCheckId id) {
  switch (id) {
    case CacheFileCheckId::kPassed:
      return nullptr;
    // A header of 5 bytes and one of 20 fail at different points but read the same here.
    case CacheFileCheckId::kHeaderCutShort:
    case CacheFileCheckId::kHeaderIncomplete:
      return u"header cut short";
    case CacheFileCheckId::kMagic:
      return u"no cache file magic";
    case CacheFileCheckId::kFormatVersion:
      return u"format version is not 0";
    case CacheFileCheckId::kBodyLength:
      return u"body length out of range";
    case CacheFileCheckId::kFileSize:
      return u"file shorter than its body length";
    case CacheFileCheckId::kBodyCrc:
      return u"body CRC mismatch";
    case CacheFileCheckId::kKind:
      return u"file of the other cache";
    // Listed without a default, so a compiler that warns about unhandled enumerators can point out
    // a new id.
    case CacheFileCheckId::kTableMagic:
    case CacheFileCheckId::kBucketCount:
    case CacheFileCheckId::kTableLoad:
    case CacheFileCheckId::kTableLength:
    case CacheFileCheckId::kGroupCount:
    case CacheFileCheckId::kBucketPastEnd:
    case CacheFileCheckId::kItemCount:
    case CacheFileCheckId::kZeroKey:
    case CacheFileCheckId::kKeyUnreachable:
    case CacheFileCheckId::kKeyTwice:
    case CacheFileCheckId::kProbeSteps:
    case CacheFileCheckId::kTableOther:
      break;
  }
  // A value outside the enumerators also lands here, so only kPassed yields null.
  return u"body fails the table checks";
}

}  // namespace UQ
