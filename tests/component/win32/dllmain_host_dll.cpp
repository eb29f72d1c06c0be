// A host DLL as some integrators write one: its DllMain creates the
// component and initialises it on process attach, while the loader lock is
// held, so that the cache is ready before anything else of the host runs.
// The component must do all of Init's work (both cache files loaded) on that
// thread: a thread it started there could not run until the lock is
// released, and waiting for one would never return.
//
// The program that loads this DLL then asks the cache through the export
// below. Built only for the Windows test runs (tests/CMakeLists.txt); it
// links the library as a host does, through its import library.
#include <windows.h>

#include <cstring>

#include "uqavcache.h"

namespace {

UQ::IAntiVirusCache* g_cache = nullptr;  // created in DllMain, never destroyed

// A file known by its digest alone.
class DigestOnly final : public UQ::ScanFileInfoBase {
 public:
  explicit DigestOnly(const uint8_t* digest) { std::memcpy(digest_, digest, sizeof(digest_)); }
  bool UQAVCACHE_THISCALL GetFileName(UQWideChar*) override { return false; }
  bool UQAVCACHE_THISCALL GetFilePath(UQWideChar*) override { return false; }
  const uint8_t* UQAVCACHE_THISCALL GetMd5() override { return digest_; }
  bool UQAVCACHE_THISCALL MatchSigner(const UQWideChar*) override { return false; }
  bool UQAVCACHE_THISCALL IsMsSigned() override { return false; }

 private:
  uint8_t digest_[16];
};

}  // namespace

// The scan types the cache answered for `digest` (GetCacheItem, both types),
// and the category of the answer's type-1 verdict in `*category`; 0xFFFFFFFF
// when DllMain made no component.
extern "C" __declspec(dllexport) uint32_t HostCacheHitTypes(const uint8_t* digest, uint32_t* category) {
  if (g_cache == nullptr) return 0xFFFFFFFFu;
  g_cache->Start();
  DigestOnly file(digest);
  UQ::CacheQueryResult query;
  g_cache->GetCacheItem(&file, UQ::ScanType1 | UQ::ScanType2, &query);
  *category = query.type1Result.category;
  return query.hitTypes;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH && CreateObject(UQ::kAntiVirusCacheInterfaceId, &g_cache)) {
    g_cache->Init();  // loads both cache files, under the loader lock
  }
  return TRUE;
}
