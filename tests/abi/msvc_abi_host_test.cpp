// A C++ host of uqavcache.dll compiled for the MSVC C++ ABI (clang with the
// i686-pc-windows-msvc or x86_64-pc-windows-msvc target, by the DLL's width,
// which lays classes out as the platform's usual compiler does), against
// include/uqavcache.h exactly as a host sees it. It calls the component through ordinary virtual calls,
// implements IScanFileInfo as an ordinary class, and frees one component with `delete` (the interface's
// virtual destructor, slot 0 of that ABI) and another with DestroyObject. No C++ runtime is used (no
// exceptions, no RTTI, no allocation), so the object links with the MinGW C runtime alone.
#include "uqavcache.h"

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall CreateMutexW(void* attributes, int initialOwner, const wchar_t* name);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) int __stdcall ReleaseMutex(void* handle);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
int printf(const char* format, ...);
}

namespace {

int g_checks = 0;
int g_failures = 0;

void Check(bool condition, const char* what, int line) {
  ++g_checks;
  if (!condition) {
    ++g_failures;
    printf("msvc_abi_host_test.cpp:%d: FAILED: %s\n", line, what);
  }
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void Fill(void* target, unsigned char value, unsigned size) {
  unsigned char* bytes = static_cast<unsigned char*>(target);
  for (unsigned i = 0; i < size; ++i) bytes[i] = value;
}

class HostFile final : public UQ::IScanFileInfo {
 public:
  explicit HostFile(unsigned char seed) {
    for (int i = 0; i < 16; ++i) digest_[i] = static_cast<unsigned char>(seed + i);
  }
  void Unused0() override { ++otherCalls; }
  void Unused1() override { ++otherCalls; }
  bool GetFileName(UQWideChar* buffer) override { return Copy(L"host.exe", buffer); }
  void Unused3() override { ++otherCalls; }
  bool GetFilePath(UQWideChar* buffer) override { return Copy(L"c:\\host\\host.exe", buffer); }
  void Unused5() override { ++otherCalls; }
  void Unused6() override { ++otherCalls; }
  void Unused7() override { ++otherCalls; }
  const uint8_t* GetMd5() override {
    ++md5Calls;
    return digest_;
  }
  bool MatchSigner(const UQWideChar*) override { return false; }
  bool IsMsSigned() override { return false; }

  int md5Calls = 0;
  int otherCalls = 0;

 private:
  static bool Copy(const wchar_t* text, UQWideChar* buffer) {
    int i = 0;
    for (; text[i] != L'\0'; ++i) buffer[i] = text[i];
    buffer[i] = L'\0';
    return true;
  }
  uint8_t digest_[16];
};

// A host that writes only the five used slots, over the header's base.
class BaseFile final : public UQ::ScanFileInfoBase {
 public:
  bool GetFileName(UQWideChar*) override { return false; }
  bool GetFilePath(UQWideChar*) override { return false; }
  const uint8_t* GetMd5() override {
    ++md5Calls;
    return digest_;
  }
  bool MatchSigner(const UQWideChar*) override { return false; }
  bool IsMsSigned() override { return false; }

  int md5Calls = 0;

 private:
  uint8_t digest_[16] = {0x30, 0x31, 0x32};
};

using CreateObjectFunction = bool(__cdecl*)(int, UQ::IAntiVirusCache**);
using DestroyObjectFunction = void(__cdecl*)(int, UQ::IAntiVirusCache*);

void Exercise(UQ::IAntiVirusCache* cache) {
  cache->Init();
  cache->Start();
  HostFile clean(0x10);
  UQ::CacheQueryResult query;
  Fill(&query, 0xAB, sizeof query);
  cache->ScanMatchCache(&clean, UQ::ScanType1, &query);
  CHECK(query.hitTypes == 0);

  UQ::MatchResult white;
  Fill(&white, 0, sizeof white);
  white.category = UQ::kCategoryWhite;
  cache->SetCacheItem(&clean, UQ::ScanType1, &white);
  cache->ScanMatchCache(&clean, UQ::ScanType1, &query);
  CHECK(query.hitTypes == UQ::ScanType1);
  CHECK(query.type1Result.category == UQ::kCategoryWhite);
  CHECK(clean.md5Calls > 0);

  BaseFile based;
  cache->SetCacheItem(&based, UQ::ScanType1, &white);
  Fill(&query, 0xAB, sizeof query);
  cache->GetCacheItem(&based, UQ::ScanType1, &query);
  CHECK(query.hitTypes == UQ::ScanType1);
  CHECK(based.md5Calls == 2);

  HostFile bad(0x20);
  UQ::MatchResult danger;
  Fill(&danger, 0, sizeof danger);
  danger.category = UQ::kCategoryDanger;
  danger.level = 1;
  const char name[] = "Msvc.Host";
  for (unsigned i = 0; i < sizeof name; ++i) danger.name[i] = name[i];
  cache->SetCacheItem(&bad, UQ::ScanType2, &danger);
  Fill(&query, 0xAB, sizeof query);
  cache->GetCacheItem(&bad, UQ::ScanType2, &query);
  CHECK(query.hitTypes == UQ::ScanType2);
  CHECK(query.type2Result.category == UQ::kCategoryDanger);
  CHECK(SameText(query.type2Result.name, "Msvc.Host"));
  cache->DeleteCacheItem(&bad, UQ::ScanType2);
  cache->ScanMatchCache(&bad, UQ::ScanType2, &query);
  CHECK(query.hitTypes == 0);

  UQ::MatchResult result;
  CHECK(!cache->MatchRules(&clean, &result));  // no rule file beside this copy
  CHECK(clean.otherCalls == 0);
  cache->Stop();
  cache->Uninit();
}

void RunHost() {
  void* dll = LoadLibraryW(L"uqavcache.dll");  // the copy beside this program
  CHECK(dll != nullptr);
  if (dll == nullptr) return;
  auto create = reinterpret_cast<CreateObjectFunction>(GetProcAddress(dll, "CreateObject"));
  auto destroy = reinterpret_cast<DestroyObjectFunction>(GetProcAddress(dll, "DestroyObject"));
  CHECK(create != nullptr && destroy != nullptr);
  if (create == nullptr || destroy == nullptr) return;

  UQ::IAntiVirusCache* first = nullptr;
  CHECK(create(UQ::kAntiVirusCacheInterfaceId, &first) && first != nullptr);
  if (first != nullptr) {
    Exercise(first);
    delete first;  // slot 0, the scalar deleting destructor, with the free bit
  }
  UQ::IAntiVirusCache* second = nullptr;
  CHECK(create(UQ::kAntiVirusCacheInterfaceId, &second) && second != nullptr);
  if (second != nullptr) {
    Exercise(second);
    destroy(UQ::kAntiVirusCacheInterfaceId, second);
  }
  FreeLibrary(dll);
}

}  // namespace

// The DLL uses the fixed places of the Wine prefix (the log configuration
// under c:\VexoAvScan, the application-data folder): the host takes the lock
// the unit tests' sandboxes take turns on them with
// (tests/support/win32/sandbox_win32.cpp), so that no test's log
// configuration makes this DLL write a log tree meanwhile.
int main() {
  constexpr unsigned long kWaitObject0 = 0, kWaitAbandoned = 0x80, kInfinite = 0xFFFFFFFF;
  void* hold = CreateMutexW(nullptr, 0, L"uqtest-sandbox-fixed-places");
  const unsigned long waited = hold != nullptr ? WaitForSingleObject(hold, kInfinite) : kInfinite;
  CHECK(waited == kWaitObject0 || waited == kWaitAbandoned);  // abandoned: a killed test held it
  RunHost();
  if (waited == kWaitObject0 || waited == kWaitAbandoned) ReleaseMutex(hold);
  if (hold != nullptr) CloseHandle(hold);
  printf("%d passed, %d failed\n", g_checks - g_failures, g_failures);
  return g_failures == 0 ? 0 : 1;
}
