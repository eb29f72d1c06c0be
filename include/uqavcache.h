/*
 * uqavcache: the scan-result cache and black/white rule engine that a virus
 * scanner loads into its own process.
 *
 * This header is all a host needs. Obtain the component with CreateObject,
 * then call Init and Start; at the end call Stop, SaveCache, Uninit and
 * DestroyObject. Every record is owned by the caller and is never kept by
 * the library beyond the call. No operation throws or reports an error: a
 * refusal is a false result, a zero answer, or nothing done.
 *
 * States. The cache and matching operations answer only while the
 * component is running: after Init and Start, before Stop or Uninit, and
 * while the cache switch is on (SetCacheSwitch(false) also stops matching).
 * In any other state they do nothing: lookups return an all-zero answer,
 * stores and deletes change nothing, matching returns false (leaving
 * `result` alone while stopped or switched off; see MatchMd5). Reload and SaveCache do not look at Start, Stop or the
 * switch: they work from Init to Uninit.
 *
 * Threads. The library starts no thread; each call runs on the caller's
 * thread. Matching, cache lookups, stores, deletes and SaveCache may run on
 * any number of threads at once on one component, and beside one Reload;
 * a match that started before a Reload finishes on the rule set it started
 * with. Init and Uninit must not
 * overlap any other call on the component; Reload must not overlap another
 * Reload. Start, Stop and SetCacheSwitch may overlap any call but those two.
 * Stop does not wait for calls already running: a lookup, store or match
 * that passed its state check before Stop finishes as if Stop had come
 * later (a store may still land after Stop returns). A host that needs
 * every call to have ended waits for its own threads before Uninit.
 *
 * Ending. DestroyObject frees the component object alone. Call Uninit
 * first: destroyed without it, the cache and the rule sets are never freed
 * (they stay allocated until the process ends) and nothing is saved.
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
 * The Windows binary interface is the one of the platform's usual compiler,
 * on both widths: IAntiVirusCache's virtual destructor is one slot (slot 0),
 * a deleting destructor that takes an unsigned flags word (bit 0: free the
 * object) and returns the object. On 32-bit Windows member functions use the
 * thiscall convention (this in ECX, the callee pops its arguments); x86-64
 * has one convention, with this as the first argument (RCX). The usual
 * compiler produces that from the declarations below as they stand. MinGW's
 * compilers give a virtual destructor two slots, so for them the header
 * declares slot 0 explicitly (UQAVCACHE_EXPLICIT_DELETING_SLOT) and, on
 * 32-bit only, spells the convention out (UQAVCACHE_THISCALL; GCC would warn
 * about the attribute on x86-64 and ignore it).
 */
#if defined(_WIN32)
#define UQAVCACHE_CDECL __cdecl /* the exports, whatever the host's default */
#else
#define UQAVCACHE_CDECL
#endif
#if defined(_WIN32) && !defined(_MSC_VER)
#define UQAVCACHE_EXPLICIT_DELETING_SLOT 1
#endif
#if defined(_WIN32) && !defined(_MSC_VER) && defined(__i386__)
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

/* Bits of Reload's `flags`; any combination. kReloadLibraryData and
 * kReloadLibraryDataToo act alike (either merges both library files). */
enum : uint32_t { kReloadRules = 0x2u, kReloadLibraryData = 0x4u, kReloadLibraryDataToo = 0x8u };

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
 * calls slots 2, 4, 8, 9 and 10 on the calling thread, during the call that
 * was handed the object, and never keeps the pointer. A slot may be called
 * several times in one call, or not at all. The unused slots are never
 * called. The table has exactly these eleven slots in this order; a host
 * that needs only the five used ones derives from ScanFileInfoBase below.
 *
 * The slots must not throw; a failure is a false answer. Where host and
 * library share one C++ runtime (Linux), the operation that called the slot
 * catches such an exception and answers as refused; the Windows DLL carries
 * its own runtime, cannot catch a host's exception, and it would unwind past
 * the library's frames without releasing what they hold.
 * While a slot runs the library holds none of its locks, so a slot may call
 * the component's matching and cache operations, Start, Stop,
 * SetCacheSwitch and SaveCache (Reload under its usual rule), even for
 * another file; it must never call Init, Uninit or DestroyObject.
 *
 * Texts. GetFileName and GetFilePath write at most 299 units and a zero
 * into the 300-unit buffer. Paths are in the library's form on every
 * platform: "\" separates the folders, as on Windows, so a POSIX host
 * turns "/" into "\" ("/home/u/a.exe" is written "\home\u\a.exe"); rules
 * test paths in that form. A name or path of 300 units or more does not
 * fit: the host returns false (the test does not hold, as for an unknown
 * name) rather than a cut text, which could match a rule meant for another
 * file. The library reads no more than the 300 units in any case.
 */
class IScanFileInfo {
 public:
  virtual void UQAVCACHE_THISCALL Unused0() = 0;
  virtual void UQAVCACHE_THISCALL Unused1() = 0;
  /* Slot 2, called by MatchRules for a rule that tests the file name:
   * writes the file's name (no folder), zero-terminated, into a zero-filled
   * buffer of kScanFileInfoBufferUnits units. False: the name is unknown
   * (the test does not hold); the buffer is then not read. */
  virtual bool UQAVCACHE_THISCALL GetFileName(UQWideChar* buffer) = 0;
  virtual void UQAVCACHE_THISCALL Unused3() = 0;
  /* Slot 4, called by MatchRules for a rule that tests the path: writes the
   * file's full path the same way, with "\" separators (see Texts above). */
  virtual bool UQAVCACHE_THISCALL GetFilePath(UQWideChar* buffer) = 0;
  virtual void UQAVCACHE_THISCALL Unused5() = 0;
  virtual void UQAVCACHE_THISCALL Unused6() = 0;
  virtual void UQAVCACHE_THISCALL Unused7() = 0;
  /* Slot 8, called by MatchMd5 and by every cache operation that passes the
   * state check: the file's 16-byte binary MD5 digest, valid until the call
   * returns; never null. Sixteen zero bytes mean that no digest is known:
   * the operation then finds and stores nothing (a null pointer is treated
   * the same way). */
  virtual const uint8_t* UQAVCACHE_THISCALL GetMd5() = 0;
  /* Slot 9, called by MatchRules for a rule that tests a signer: whether the
   * file is signed by `signer` (zero-terminated; valid during the call). */
  virtual bool UQAVCACHE_THISCALL MatchSigner(const UQWideChar* signer) = 0;
  /* Slot 10, called by MatchRules for a rule that tests the system's own
   * signature: whether the file carries it. */
  virtual bool UQAVCACHE_THISCALL IsMsSigned() = 0;

 protected:
  ~IScanFileInfo() {}
};

/*
 * A convenience base for a host's file description: the six unused slots
 * are implemented here (they do nothing), so a host class overrides only
 * GetFileName, GetFilePath, GetMd5, MatchSigner and IsMsSigned. It adds no
 * virtual function, destructor or data: a class derived from it has the
 * same eleven-slot table as IScanFileInfo, with its own virtual functions,
 * if any, after slot 10. Header-only; nothing of it is in the library.
 */
class ScanFileInfoBase : public IScanFileInfo {
 public:
  void UQAVCACHE_THISCALL Unused0() override {}
  void UQAVCACHE_THISCALL Unused1() override {}
  void UQAVCACHE_THISCALL Unused3() override {}
  void UQAVCACHE_THISCALL Unused5() override {}
  void UQAVCACHE_THISCALL Unused6() override {}
  void UQAVCACHE_THISCALL Unused7() override {}

 protected:
  ScanFileInfoBase() {}
  ~ScanFileInfoBase() {}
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
  /* Loads the cache files (from the user's application-data folder), merges
   * the library data files and loads the rule set "BC01.data" (both from
   * the "Data" folder beside the library); a missing or broken file leaves
   * that part empty. A cache file whose header or CRC fails its checks is
   * left in place (the next save replaces it); one whose body passes its CRC
   * but is of the other cache or no sound table is deleted. Leaves the
   * component stopped. On a component already initialised it only stops it. */
  virtual void UQAVCACHE_THISCALL Init() = 0;
  /* Frees the cache and the rule sets without saving; stops the component.
   * Init may follow again. Nothing else may run during Uninit. */
  virtual void UQAVCACHE_THISCALL Uninit() = 0;
  /* Start lets the cache and matching operations answer (after Init); Stop
   * makes them do nothing again. Neither loads, saves or frees anything. */
  virtual void UQAVCACHE_THISCALL Start() = 0;
  virtual void UQAVCACHE_THISCALL Stop() = 0;
  /* kReloadRules: loads "BC01.data" again and installs the new rule set;
   * matches in flight finish on the old one. When the file is present but
   * cannot be read as a rule document, the installed set stays; a missing
   * file installs an empty set. kReloadLibraryData (or kReloadLibraryDataToo):
   * merges the library data files whose version is newer than the one last
   * merged. Other bits are ignored; 0 does nothing, and so does any call
   * before Init or after Uninit. */
  virtual void UQAVCACHE_THISCALL Reload(uint32_t flags) = 0;
  /* True when the file's MD5 is on the rule set's black or white list, with
   * the verdict in `result` (category kCategoryWhite for the white list).
   * False when it is on neither, or `file` is null, or there is no rule
   * set: `result` is then all zero. While the component is not running
   * (see the states above) false, and `result` is left alone. A null
   * `result` gives false. Takes no lock and counts nothing. */
  virtual bool UQAVCACHE_THISCALL MatchMd5(IScanFileInfo* file, MatchResult* result) = 0;
  /* True when a rule of the rule set holds for the file, with the first
   * such rule's verdict in `result`; rules are tried in document order.
   * False otherwise, with `result` as for MatchMd5. */
  virtual bool UQAVCACHE_THISCALL MatchRules(IScanFileInfo* file, MatchResult* result) = 0;
  /* Trims the cache by the configuration in "BB01.data" (entries dropped by
   * the trim leave the cache in memory too), then writes the two cache
   * files, each by replacing it whole. On failure nothing is reported to
   * the caller (the diagnostic log records it); the files on disk are then
   * either both the previous ones, or a new white file beside the previous
   * black one, never a torn file. The cache in memory is kept either way.
   * Lookups go on while the files are written; stores and deletes wait. */
  virtual void UQAVCACHE_THISCALL SaveCache() = 0;
  /* The cache switch, on at creation: off makes the cache and matching
   * operations do nothing, as if the component were stopped. */
  virtual void UQAVCACHE_THISCALL SetCacheSwitch(bool on) = 0;
  /* Looks the file's digest up for the scan types in `types` (ScanType
   * bits; other bits are ignored) and answers in `query`: `query` is first
   * set all zero, always (when null, nothing happens); then hitTypes gets
   * the bits the cache holds a verdict for, and the matching slots of
   * `query` those verdicts. A white entry answers first; the black cache is
   * asked only when the white one answers none of the bits. Counts a hit:
   * the entry's hit count and last-hit time, which trimming keeps by. */
  virtual void UQAVCACHE_THISCALL ScanMatchCache(IScanFileInfo* file, uint32_t types,
                                                 CacheQueryResult* query) = 0;
  /* The same answer as ScanMatchCache, without counting a hit. */
  virtual void UQAVCACHE_THISCALL GetCacheItem(IScanFileInfo* file, uint32_t types,
                                               CacheQueryResult* query) = 0;
  /* Stores `verdict` for the scan types in `types`. A white verdict adds the
   * types to the file's white entry; a new white entry starts with one hit,
   * and making it removes the file's black entry. A risk or danger verdict
   * removes the white entry and stores the verdict (its name cut to 31
   * bytes) in the black entry's slot of each type. A verdict of any other
   * category (kCategoryNone) removes both entries. Nothing happens
   * for a null `verdict`, a null `file` or `types` without a ScanType bit. */
  virtual void UQAVCACHE_THISCALL SetCacheItem(IScanFileInfo* file, uint32_t types,
                                               const MatchResult* verdict) = 0;
  /* Removes the file's white entry when it holds any of `types`, else its
   * black entry when that does; the whole entry goes, the other type's
   * verdict with it. */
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
