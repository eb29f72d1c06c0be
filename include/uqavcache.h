/*
 * uqavcache: the scan-result cache and black/white rule engine that a virus
 * scanner loads into its own process.
 *
 * This header is all a host needs. Obtain the component with CreateObject,
 * then call Init and Start; at the end call Stop, SaveCache, Uninit and
 * DestroyObject. Every record is owned by the caller and is never kept by
 * the library beyond the call. All operations may be called from several
 * threads, except Init, Uninit and Reload, which one thread calls at a time
 * (Uninit only when no other operation runs).
 */
#ifndef UQAVCACHE_H
#define UQAVCACHE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
typedef wchar_t UQWideChar; /* UTF-16 code unit of the host's wide strings */
/* The library's own build defines UQAVCACHE_BUILDING_LIBRARY; a host imports. */
#if defined(UQAVCACHE_BUILDING_LIBRARY)
#define UQAVCACHE_API __declspec(dllexport)
#else
#define UQAVCACHE_API __declspec(dllimport)
#endif
#else
typedef char16_t UQWideChar;
#define UQAVCACHE_API __attribute__((visibility("default")))
#endif

/*
 * The Windows binary interface is the one of the platform's usual compiler:
 * member functions use the thiscall convention, and IAntiVirusCache's virtual
 * destructor is one slot (slot 0), a deleting destructor that takes an
 * unsigned flags word (bit 0: free the object) and returns the object. The
 * usual compiler produces that from the declarations below as they stand.
 * MinGW's compilers give a virtual destructor two slots, so for them the
 * header declares slot 0 explicitly (UQAVCACHE_EXPLICIT_DELETING_SLOT) and
 * spells the convention out (UQAVCACHE_THISCALL).
 */
#if defined(_WIN32)
#define UQAVCACHE_CDECL __cdecl /* the exports, whatever the host's default */
#else
#define UQAVCACHE_CDECL
#endif
#if defined(_WIN32) && !defined(_MSC_VER)
#define UQAVCACHE_EXPLICIT_DELETING_SLOT 1
#define UQAVCACHE_THISCALL __attribute__((thiscall))
#else
#define UQAVCACHE_THISCALL
#endif

namespace UQ {

/* Scan type bits; a mask may carry both. */
enum : uint32_t { ScanType1 = 0x1u, ScanType2 = 0x2u };

/* The interface id that CreateObject and DestroyObject accept. */
enum : int { kAntiVirusCacheInterfaceId = 0x20001 };

/* Size in UTF-16 units of the buffers handed to GetFileName and GetFilePath. */
enum : size_t { kScanFileInfoBufferUnits = 300 };

/* Verdict categories of MatchResult::category. */
enum : uint32_t { kCategoryNone = 0, kCategoryWhite = 1, kCategoryRisk = 2, kCategoryDanger = 3 };

/* The verdict for one scan type. All zero is the default ("no verdict"). */
struct MatchResult {
  uint8_t reserved; /* always written as 0, never read */
  uint8_t padding[3];
  uint32_t category; /* kCategory* */
  uint32_t level;    /* level within the category; 0 for white */
  char name[32];     /* ANSI verdict name, NUL-terminated, at most 31 bytes; empty for white */
};

/* The answer of a cache lookup; the component zeroes it first. */
struct CacheQueryResult {
  uint32_t hitTypes;       /* ScanType bits the cache answered */
  MatchResult type2Result; /* valid when hitTypes has ScanType2 */
  MatchResult type1Result; /* valid when hitTypes has ScanType1 */
};

static_assert(sizeof(MatchResult) == 44, "MatchResult is 44 bytes");
static_assert(offsetof(MatchResult, category) == 4, "MatchResult layout");
static_assert(offsetof(MatchResult, level) == 8, "MatchResult layout");
static_assert(offsetof(MatchResult, name) == 12, "MatchResult layout");
static_assert(alignof(MatchResult) == 4, "MatchResult alignment");
static_assert(sizeof(CacheQueryResult) == 92, "CacheQueryResult is 92 bytes");
static_assert(offsetof(CacheQueryResult, type2Result) == 4, "CacheQueryResult layout");
static_assert(offsetof(CacheQueryResult, type1Result) == 48, "CacheQueryResult layout");

/*
 * The host's description of one file. The host implements it; the library
 * calls slots 2, 4, 8, 9 and 10 on the calling thread and never keeps the
 * pointer. The table has exactly these eleven slots in this order.
 */
class IScanFileInfo {
 public:
  virtual void UQAVCACHE_THISCALL Unused0() = 0;
  virtual void UQAVCACHE_THISCALL Unused1() = 0;
  /* Slot 2: writes the file's name (no folder), zero-terminated, into a
   * zero-filled buffer of kScanFileInfoBufferUnits units. */
  virtual bool UQAVCACHE_THISCALL GetFileName(UQWideChar* buffer) = 0;
  virtual void UQAVCACHE_THISCALL Unused3() = 0;
  /* Slot 4: writes the file's full path the same way. */
  virtual bool UQAVCACHE_THISCALL GetFilePath(UQWideChar* buffer) = 0;
  virtual void UQAVCACHE_THISCALL Unused5() = 0;
  virtual void UQAVCACHE_THISCALL Unused6() = 0;
  virtual void UQAVCACHE_THISCALL Unused7() = 0;
  /* Slot 8: the file's 16-byte binary MD5 digest; never null. Sixteen zero
   * bytes mean that no digest is known. */
  virtual const uint8_t* UQAVCACHE_THISCALL GetMd5() = 0;
  /* Slot 9: whether the file is signed by `signer` (zero-terminated). */
  virtual bool UQAVCACHE_THISCALL MatchSigner(const UQWideChar* signer) = 0;
  /* Slot 10. */
  virtual bool UQAVCACHE_THISCALL IsMsSigned() = 0;

 protected:
  ~IScanFileInfo() {}
};

/* The component. Destroy it with DestroyObject, after Uninit. */
class IAntiVirusCache {
 public:
#if defined(UQAVCACHE_EXPLICIT_DELETING_SLOT)
  /* Slot 0: destroys the object, frees it when bit 0 of `flags` is set, and
   * returns its address. DestroyObject calls it with 1. */
  virtual void* UQAVCACHE_THISCALL DeletingDestructor(unsigned int flags) = 0;
#else
  virtual ~IAntiVirusCache() {}
#endif
  virtual void UQAVCACHE_THISCALL Init() = 0;
  virtual void UQAVCACHE_THISCALL Uninit() = 0;
  virtual void UQAVCACHE_THISCALL Start() = 0;
  virtual void UQAVCACHE_THISCALL Stop() = 0;
  /* Bit 0x2 reloads the rule set; bit 0x4 or 0x8 merges the library data. */
  virtual void UQAVCACHE_THISCALL Reload(uint32_t flags) = 0;
  /* True when the file's MD5 is on the black or white list. */
  virtual bool UQAVCACHE_THISCALL MatchMd5(IScanFileInfo* file, MatchResult* result) = 0;
  /* True when a rule matched. */
  virtual bool UQAVCACHE_THISCALL MatchRules(IScanFileInfo* file, MatchResult* result) = 0;
  virtual void UQAVCACHE_THISCALL SaveCache() = 0;
  virtual void UQAVCACHE_THISCALL SetCacheSwitch(bool on) = 0;
  virtual void UQAVCACHE_THISCALL ScanMatchCache(IScanFileInfo* file, uint32_t types,
                                                 CacheQueryResult* query) = 0;
  virtual void UQAVCACHE_THISCALL GetCacheItem(IScanFileInfo* file, uint32_t types,
                                               CacheQueryResult* query) = 0;
  virtual void UQAVCACHE_THISCALL SetCacheItem(IScanFileInfo* file, uint32_t types,
                                               const MatchResult* verdict) = 0;
  virtual void UQAVCACHE_THISCALL DeleteCacheItem(IScanFileInfo* file, uint32_t types) = 0;

#if defined(UQAVCACHE_EXPLICIT_DELETING_SLOT)
 protected:
  ~IAntiVirusCache() {}
#endif
};

}  // namespace UQ

extern "C" {
/* Stores a new component in *object and returns true; false, leaving *object
 * alone, when interfaceId is not 0x20001, object is null or *object is not null. */
UQAVCACHE_API bool UQAVCACHE_CDECL CreateObject(int interfaceId, UQ::IAntiVirusCache** object);
/* Deletes the component when interfaceId is 0x20001 and object is not null. */
UQAVCACHE_API void UQAVCACHE_CDECL DestroyObject(int interfaceId, UQ::IAntiVirusCache* object);
}

#endif /* UQAVCACHE_H */
