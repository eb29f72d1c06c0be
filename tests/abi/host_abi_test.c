/*
 * A host of uqavcache.dll written in C, as a scanner built with the
 * platform's usual compiler sees the component: it loads the DLL with
 * LoadLibraryW, finds the two exports with GetProcAddress, and calls the
 * component only through raw slot numbers of its table with member-call
 * function pointers. Its file description is a hand-built table of eleven
 * such functions. It checks the slot layout (slot 0 the deleting
 * destructor, Init in slot 1 ... DeleteCacheItem in slot 13), the
 * conventions, a cache round trip, a rule match through the host's
 * callbacks, and both ways of freeing.
 *
 * The same source is built for both widths. On 32-bit Windows the member
 * calls are thiscall (this in ECX, the callee pops its arguments: the stack
 * pointer is the same before and after every call). On x86-64 there is one
 * convention: the slots are plain function pointers with the object as the
 * first argument (RCX), and the caller owns the stack.
 *
 * The DLL is copied into a fresh folder with a Data folder beside it that
 * holds a small rule file, so that the test needs no fixture files.
 */
#define WIN32_LEAN_AND_MEAN
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#if defined(__i386__)
#define THISCALL __attribute__((thiscall))
#define STACK_POINTER "esp"
#elif defined(__x86_64__)
#define THISCALL
#define STACK_POINTER "rsp"
#else
#error "host_abi_test.c is for i686 or x86-64 Windows"
#endif

/* ---- Records, as the boundary lays them out ---------------------------- */

typedef struct {
  uint8_t reserved;
  uint8_t padding[3];
  uint32_t category;
  uint32_t level;
  char name[32];
} MatchResult;

typedef struct {
  uint32_t hitTypes;
  MatchResult type2Result;
  MatchResult type1Result;
} CacheQueryResult;

_Static_assert(sizeof(MatchResult) == 44, "MatchResult is 44 bytes");
_Static_assert(sizeof(CacheQueryResult) == 92, "CacheQueryResult is 92 bytes");
_Static_assert(offsetof(CacheQueryResult, type1Result) == 48, "CacheQueryResult layout");

enum { kInterfaceId = 0x20001, kBufferUnits = 300 };

/* ---- Checks -------------------------------------------------------------- */

static int g_failures = 0;
static int g_checks = 0;

static void Check(bool condition, const char* what, int line) {
  ++g_checks;
  if (!condition) {
    ++g_failures;
    fprintf(stderr, "host_abi_test.c:%d: FAILED: %s\n", line, what);
  }
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

/* Runs one call and checks that the stack pointer is the same afterwards.
 * Built with -maccumulate-outgoing-args and -fno-defer-pop, this function's
 * stack pointer stays put across a call whose callee pops exactly what the
 * caller pushed; a convention mismatch leaves it moved (on x86-64, where
 * no callee pops, a callee that did would show the same way). */
#define BALANCED(call)                                                            \
  do {                                                                            \
    uintptr_t before_, after_;                                                    \
    __asm__ volatile("mov %%" STACK_POINTER ", %0" : "=r"(before_) : : "memory"); \
    call;                                                                         \
    __asm__ volatile("mov %%" STACK_POINTER ", %0" : "=r"(after_) : : "memory");  \
    Check(before_ == after_, "stack balanced after " #call, __LINE__);            \
  } while (0)

/* ---- The host's file description ------------------------------------------ */

typedef struct HostFile HostFile;

typedef struct {
  void(THISCALL* unused0)(HostFile*);
  void(THISCALL* unused1)(HostFile*);
  bool(THISCALL* getFileName)(HostFile*, wchar_t*);
  void(THISCALL* unused3)(HostFile*);
  bool(THISCALL* getFilePath)(HostFile*, wchar_t*);
  void(THISCALL* unused5)(HostFile*);
  void(THISCALL* unused6)(HostFile*);
  void(THISCALL* unused7)(HostFile*);
  const uint8_t*(THISCALL* getMd5)(HostFile*);
  bool(THISCALL* matchSigner)(HostFile*, const wchar_t*);
  bool(THISCALL* isMsSigned)(HostFile*);
} ScanFileInfoTable;

_Static_assert(sizeof(ScanFileInfoTable) == 11 * sizeof(void*), "eleven slots");

struct HostFile {
  const ScanFileInfoTable* table; /* first, where the component looks for it */
  const wchar_t* name;
  const wchar_t* path;
  const wchar_t* signer;
  uint8_t md5[16];
  int nameCalls, pathCalls, md5Calls, signerCalls, otherCalls;
};

/* Slots the component never calls. */
static void THISCALL Unused(HostFile* self) { ++self->otherCalls; }

static bool CopyText(const wchar_t* text, wchar_t* buffer) {
  if (text == NULL || buffer == NULL) return false;
  const size_t n = wcslen(text);
  if (n >= kBufferUnits) return false;
  memcpy(buffer, text, (n + 1) * sizeof(wchar_t));
  return true;
}

static bool THISCALL GetFileName(HostFile* self, wchar_t* buffer) {
  ++self->nameCalls;
  return CopyText(self->name, buffer);
}

static bool THISCALL GetFilePath(HostFile* self, wchar_t* buffer) {
  ++self->pathCalls;
  return CopyText(self->path, buffer);
}

static const uint8_t* THISCALL GetMd5(HostFile* self) {
  ++self->md5Calls;
  return self->md5;
}

static bool THISCALL MatchSigner(HostFile* self, const wchar_t* signer) {
  ++self->signerCalls;
  return self->signer != NULL && signer != NULL && wcscmp(self->signer, signer) == 0;
}

static bool THISCALL IsMsSigned(HostFile* self) {
  ++self->otherCalls;
  return false;
}

typedef void (*AnyFunction)(void);

static const ScanFileInfoTable kFileTable = {
    Unused, Unused, GetFileName, Unused, GetFilePath, Unused, Unused, Unused, GetMd5, MatchSigner, IsMsSigned,
};

static HostFile MakeFile(const wchar_t* name, const wchar_t* path, const wchar_t* signer,
                         uint8_t digestSeed) {
  HostFile file;
  memset(&file, 0, sizeof file);
  file.table = &kFileTable;
  file.name = name;
  file.path = path;
  file.signer = signer;
  for (int i = 0; i < 16; ++i) file.md5[i] = (uint8_t)(digestSeed + i);
  return file;
}

/* A bool crosses the boundary as its low byte alone: the usual compiler sets
 * only AL for a bool result and only the low byte of a bool argument, and
 * leaves the rest of the register or stack word as it was. This signer test
 * answers with such a word, its upper bytes set. */
static uintptr_t THISCALL MatchSignerWithUpperBytes(HostFile* self, const wchar_t* signer) {
  return (uintptr_t)0xA5A5A500u | (MatchSigner(self, signer) ? 1u : 0u);
}

typedef bool(THISCALL* MatchSignerFunction)(HostFile*, const wchar_t*);

static const ScanFileInfoTable kUpperBytesFileTable = {
    Unused,     Unused, GetFileName, Unused, GetFilePath,
    Unused,     Unused, Unused,      GetMd5, (MatchSignerFunction)(AnyFunction)MatchSignerWithUpperBytes,
    IsMsSigned,
};

/* ---- The component, by slot number ------------------------------------------ */

typedef bool (*CreateObjectFunction)(int, void**);
typedef void (*DestroyObjectFunction)(int, void*);

typedef void*(THISCALL* DeletingSlot)(void*, unsigned int);
typedef void(THISCALL* PlainSlot)(void*);
typedef void(THISCALL* ReloadSlot)(void*, uint32_t);
typedef bool(THISCALL* MatchSlot)(void*, HostFile*, MatchResult*);
typedef void(THISCALL* SwitchSlot)(void*, bool);
typedef void(THISCALL* SwitchWordSlot)(void*, uintptr_t); /* a bool passed with its upper bytes set */
typedef void(THISCALL* QuerySlot)(void*, HostFile*, uint32_t, CacheQueryResult*);
typedef void(THISCALL* SetItemSlot)(void*, HostFile*, uint32_t, const MatchResult*);
typedef void(THISCALL* DeleteItemSlot)(void*, HostFile*, uint32_t);

enum {
  kSlotDeletingDestructor = 0,
  kSlotInit = 1,
  kSlotUninit = 2,
  kSlotStart = 3,
  kSlotStop = 4,
  kSlotReload = 5,
  kSlotMatchMd5 = 6,
  kSlotMatchRules = 7,
  kSlotSaveCache = 8,
  kSlotSetCacheSwitch = 9,
  kSlotScanMatchCache = 10,
  kSlotGetCacheItem = 11,
  kSlotSetCacheItem = 12,
  kSlotDeleteCacheItem = 13,
};

static AnyFunction Slot(void* object, int slot) {
  AnyFunction const* table = *(AnyFunction const* const*)object;
  return table[slot];
}

#define SLOT(type, object, slot) ((type)Slot((object), (slot)))

/* ---- Set-up: a private copy of the DLL with a rule file --------------------- */

/* The rule document: a rule that asks the host for the file's path and
 * signer, and a black-list entry for the digest seeded with 0x40. */
static const char kRuleDocument[] =
    "<Root>"
    "<Rule><Item exp=\"p &amp;&amp; s\" sec=\"3\" dan=\"1\" name=\"Host.Rule\">"
    "<Func>p|FilePath|\\match.exe</Func><Func>s|Signatur|Test Signer</Func></Item></Rule>"
    "<Black><Item md5=\"404142434445464748494a4b4c4d4e4f\" sec=\"2\" rsk=\"3\" name=\"Host.Black\"/></Black>"
    "</Root>";

static void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

/* Writes the document in the data-file container: an 80-byte header, the
 * content stored by XOR with key 0 (that is, as it is). */
static bool WriteRuleFile(const wchar_t* path) {
  const uint32_t length = (uint32_t)strlen(kRuleDocument);
  uint8_t header[80];
  memset(header, 0, sizeof header);
  memcpy(header, "HLKB", 4);
  PutU32(header + 4, 80);
  PutU32(header + 8, 1); /* version */
  PutU32(header + 24, 80 + length);
  PutU32(header + 36, 80);
  PutU32(header + 40, length);
  PutU32(header + 44, 1); /* XOR */
  header[48] = 0;         /* key */
  PutU32(header + 52, length);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0, written2 = 0;
  const bool ok = WriteFile(file, header, sizeof header, &written, NULL) &&
                  WriteFile(file, kRuleDocument, length, &written2, NULL) && written == sizeof header &&
                  written2 == length;
  CloseHandle(file);
  return ok;
}

static wchar_t g_folder[MAX_PATH];
static wchar_t g_dll[MAX_PATH];
static wchar_t g_dataFolder[MAX_PATH];
static wchar_t g_ruleFile[MAX_PATH];

static bool PrepareFolder(void) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t* slash = wcsrchr(self, L'\\');
  if (slash == NULL) return false;
  wchar_t source[MAX_PATH];
  slash[1] = L'\0';
  if (_snwprintf(source, MAX_PATH, L"%lsuqavcache.dll", self) < 0) return false;

  wchar_t temp[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temp) == 0) return false;
  if (_snwprintf(g_folder, MAX_PATH, L"%lsuqavcache-abi-%lu", temp, (unsigned long)GetCurrentProcessId()) < 0)
    return false;
  _snwprintf(g_dll, MAX_PATH, L"%ls\\uqavcache.dll", g_folder);
  _snwprintf(g_dataFolder, MAX_PATH, L"%ls\\Data", g_folder);
  _snwprintf(g_ruleFile, MAX_PATH, L"%ls\\BC01.data", g_dataFolder);
  CreateDirectoryW(g_folder, NULL);
  CreateDirectoryW(g_dataFolder, NULL);
  return CopyFileW(source, g_dll, FALSE) && WriteRuleFile(g_ruleFile);
}

static void RemoveFolder(void) {
  DeleteFileW(g_ruleFile);
  RemoveDirectoryW(g_dataFolder);
  DeleteFileW(g_dll);
  RemoveDirectoryW(g_folder);
}

/* ---- The scenario ------------------------------------------------------------ */

static void CacheRoundTrip(void* cache) {
  HostFile file = MakeFile(L"clean.exe", L"c:\\samples\\clean.exe", NULL, 0x10);
  CacheQueryResult query;
  memset(&query, 0xAB, sizeof query);
  BALANCED(SLOT(QuerySlot, cache, kSlotScanMatchCache)(cache, &file, 1, &query));
  CHECK(query.hitTypes == 0); /* not cached yet, and zeroed */
  CHECK(query.type1Result.category == 0);

  MatchResult white;
  memset(&white, 0, sizeof white);
  white.category = 1;
  BALANCED(SLOT(SetItemSlot, cache, kSlotSetCacheItem)(cache, &file, 1, &white));

  MatchResult danger;
  memset(&danger, 0, sizeof danger);
  danger.category = 3;
  danger.level = 2;
  strcpy(danger.name, "Host.Danger");
  HostFile bad = MakeFile(L"bad.exe", L"c:\\samples\\bad.exe", NULL, 0x20);
  BALANCED(SLOT(SetItemSlot, cache, kSlotSetCacheItem)(cache, &bad, 2, &danger));

  BALANCED(SLOT(QuerySlot, cache, kSlotScanMatchCache)(cache, &file, 1, &query));
  CHECK(query.hitTypes == 1);
  CHECK(query.type1Result.category == 1);
  CHECK(file.md5Calls > 0);

  memset(&query, 0xAB, sizeof query);
  BALANCED(SLOT(QuerySlot, cache, kSlotGetCacheItem)(cache, &bad, 2, &query));
  CHECK(query.hitTypes == 2);
  CHECK(query.type2Result.category == 3);
  CHECK(query.type2Result.level == 2);
  CHECK(strcmp(query.type2Result.name, "Host.Danger") == 0);

  BALANCED(SLOT(DeleteItemSlot, cache, kSlotDeleteCacheItem)(cache, &bad, 2));
  BALANCED(SLOT(QuerySlot, cache, kSlotScanMatchCache)(cache, &bad, 2, &query));
  CHECK(query.hitTypes == 0);

  /* The switch gates every cache operation. */
  BALANCED(SLOT(SwitchSlot, cache, kSlotSetCacheSwitch)(cache, false));
  BALANCED(SLOT(QuerySlot, cache, kSlotScanMatchCache)(cache, &file, 1, &query));
  CHECK(query.hitTypes == 0);
  BALANCED(SLOT(SwitchSlot, cache, kSlotSetCacheSwitch)(cache, true));
  BALANCED(SLOT(QuerySlot, cache, kSlotScanMatchCache)(cache, &file, 1, &query));
  CHECK(query.hitTypes == 1);
}

static void RuleMatches(void* cache) {
  MatchResult result;
  HostFile match = MakeFile(L"match.exe", L"c:\\samples\\match.exe", L"Test Signer", 0x30);
  memset(&result, 0xAB, sizeof result);
  bool hit = false;
  BALANCED(hit = SLOT(MatchSlot, cache, kSlotMatchRules)(cache, &match, &result));
  CHECK(hit);
  CHECK(result.category == 3);
  CHECK(result.level == 1);
  CHECK(strcmp(result.name, "Host.Rule") == 0);
  CHECK(match.pathCalls > 0);
  CHECK(match.signerCalls > 0);
  CHECK(match.otherCalls == 0);

  HostFile unsigned_ = MakeFile(L"match.exe", L"c:\\samples\\match.exe", L"Someone Else", 0x30);
  BALANCED(hit = SLOT(MatchSlot, cache, kSlotMatchRules)(cache, &unsigned_, &result));
  CHECK(!hit);
  CHECK(unsigned_.signerCalls > 0);
  CHECK(result.category == 0); /* a miss while running gives the default record */

  HostFile black = MakeFile(L"x.exe", L"c:\\x.exe", NULL, 0x40);
  BALANCED(hit = SLOT(MatchSlot, cache, kSlotMatchMd5)(cache, &black, &result));
  CHECK(hit);
  CHECK(black.md5Calls > 0);
  CHECK(result.category == 2);
  CHECK(result.level == 3);
  CHECK(strcmp(result.name, "Host.Black") == 0);

  /* A null file is refused, not dereferenced. */
  BALANCED(hit = SLOT(MatchSlot, cache, kSlotMatchRules)(cache, NULL, &result));
  CHECK(!hit);

  /* Reload(2) installs a fresh rule set from the same file. */
  BALANCED(SLOT(ReloadSlot, cache, kSlotReload)(cache, 2));
  HostFile again = MakeFile(L"match.exe", L"c:\\samples\\match.exe", L"Test Signer", 0x30);
  BALANCED(hit = SLOT(MatchSlot, cache, kSlotMatchRules)(cache, &again, &result));
  CHECK(hit);
}

/* Booleans are read by their low byte alone, both ways (see
 * MatchSignerWithUpperBytes). Runs after CacheRoundTrip, whose white entry
 * for the digest seeded with 0x10 it looks up. */
static void BooleansAreTheirLowByte(void* cache) {
  MatchResult result;
  bool hit = true;
  HostFile signer = MakeFile(L"match.exe", L"c:\\samples\\match.exe", L"Test Signer", 0x30);
  signer.table = &kUpperBytesFileTable;
  BALANCED(hit = SLOT(MatchSlot, cache, kSlotMatchRules)(cache, &signer, &result));
  CHECK(hit); /* low byte 1: signed by the rule's signer */
  HostFile other = MakeFile(L"match.exe", L"c:\\samples\\match.exe", L"Someone Else", 0x30);
  other.table = &kUpperBytesFileTable;
  BALANCED(hit = SLOT(MatchSlot, cache, kSlotMatchRules)(cache, &other, &result));
  CHECK(!hit); /* low byte 0, whatever the upper bytes say */
  CHECK(other.signerCalls > 0);

  HostFile file = MakeFile(L"clean.exe", L"c:\\samples\\clean.exe", NULL, 0x10);
  CacheQueryResult query;
  BALANCED(SLOT(SwitchWordSlot, cache, kSlotSetCacheSwitch)(cache, (uintptr_t)0xA5A5A500u));
  BALANCED(SLOT(QuerySlot, cache, kSlotScanMatchCache)(cache, &file, 1, &query));
  CHECK(query.hitTypes == 0); /* switched off */
  BALANCED(SLOT(SwitchWordSlot, cache, kSlotSetCacheSwitch)(cache, (uintptr_t)0xA5A5A501u));
  BALANCED(SLOT(QuerySlot, cache, kSlotScanMatchCache)(cache, &file, 1, &query));
  CHECK(query.hitTypes == 1); /* on again */
}

/* The DLL reads and writes the fixed places of the Wine prefix (the log
 * configuration under c:\VexoAvScan, the cache files in the application-data
 * folder). The unit tests' sandboxes take turns on them under this lock
 * (tests/support/win32/sandbox_win32.cpp); so does this host, so that no
 * test's log configuration makes its DLL write a log tree meanwhile. Null
 * when the lock cannot be taken. */
static HANDLE HoldFixedPlaces(void) {
  HANDLE hold = CreateMutexW(NULL, FALSE, L"uqtest-sandbox-fixed-places");
  if (hold == NULL) return NULL;
  const DWORD waited = WaitForSingleObject(hold, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) { /* abandoned: a killed test held it */
    CloseHandle(hold);
    return NULL;
  }
  return hold;
}

static int RunHost(void) {
  if (!PrepareFolder()) {
    fprintf(stderr, "cannot prepare the DLL's folder\n");
    RemoveFolder();
    return 1;
  }
  HMODULE dll = LoadLibraryW(g_dll);
  CHECK(dll != NULL);
  if (dll == NULL) {
    RemoveFolder();
    return 1;
  }
  CreateObjectFunction createObject = (CreateObjectFunction)(AnyFunction)GetProcAddress(dll, "CreateObject");
  DestroyObjectFunction destroyObject =
      (DestroyObjectFunction)(AnyFunction)GetProcAddress(dll, "DestroyObject");
  CHECK(createObject != NULL);
  CHECK(destroyObject != NULL);
  /* Undecorated names only: no stdcall or C++ decorations. */
  CHECK(GetProcAddress(dll, "_CreateObject") == NULL);
  CHECK(GetProcAddress(dll, "CreateObject@8") == NULL);
  if (createObject == NULL || destroyObject == NULL) {
    FreeLibrary(dll);
    RemoveFolder();
    return 1;
  }

  void* cache = NULL;
  bool created = false;
  BALANCED(created = createObject(0x20002, &cache));
  CHECK(!created && cache == NULL);
  BALANCED(created = createObject(kInterfaceId, &cache));
  CHECK(created && cache != NULL);
  if (cache != NULL) {
    BALANCED(SLOT(PlainSlot, cache, kSlotInit)(cache));
    BALANCED(SLOT(PlainSlot, cache, kSlotStart)(cache));
    CacheRoundTrip(cache);
    RuleMatches(cache);
    BooleansAreTheirLowByte(cache);
    BALANCED(SLOT(PlainSlot, cache, kSlotStop)(cache));
    BALANCED(SLOT(PlainSlot, cache, kSlotUninit)(cache));
    /* Slot 0 with flag 1 destroys and frees the object, returning it. */
    void* returned = NULL;
    BALANCED(returned = SLOT(DeletingSlot, cache, kSlotDeletingDestructor)(cache, 1));
    CHECK(returned == cache);
  }

  /* The export frees a second object the same way. */
  void* second = NULL;
  BALANCED(created = createObject(kInterfaceId, &second));
  CHECK(created && second != NULL);
  if (second != NULL) {
    BALANCED(SLOT(PlainSlot, second, kSlotInit)(second));
    BALANCED(SLOT(PlainSlot, second, kSlotUninit)(second));
    BALANCED(destroyObject(0x20002, second));             /* wrong id: nothing happens */
    BALANCED(SLOT(PlainSlot, second, kSlotStop)(second)); /* still alive */
    BALANCED(destroyObject(kInterfaceId, second));
  }

  FreeLibrary(dll);
  RemoveFolder();
  return 0;
}

int main(void) {
  HANDLE hold = HoldFixedPlaces();
  CHECK(hold != NULL);
  const int status = RunHost();
  if (hold != NULL) {
    ReleaseMutex(hold);
    CloseHandle(hold);
  }
  printf("%d passed, %d failed\n", g_checks - g_failures, g_failures);
  return status == 0 && g_failures == 0 ? 0 : 1;
}
