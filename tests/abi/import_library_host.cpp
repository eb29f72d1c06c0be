// A host of uqavcache.dll linked the way the platform's usual toolchain links
// one: compiled for the MSVC ABI (clang, i686-pc-windows-msvc or
// x86_64-pc-windows-msvc by the DLL's width) against include/uqavcache.h, and
// linked by lld-link with the import library uqavcache.lib of the release
// archive, so that CreateObject and DestroyObject are bound by the loader
// through the header's __declspec(dllimport) declarations, not looked up.
// No C runtime: the entry point is HostEntry and the result is the process's
// exit code (0: every check passed; else the number of the first that failed).
#include "uqavcache.h"

extern "C" __declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

namespace {

unsigned int RunChecks() {
  UQ::IAntiVirusCache* cache = nullptr;
  // An interface id the DLL does not serve is refused and hands out nothing.
  if (CreateObject(UQ::kAntiVirusCacheInterfaceId + 1, &cache) || cache != nullptr) return 1;
  if (!CreateObject(UQ::kAntiVirusCacheInterfaceId, &cache) || cache == nullptr) return 2;
  DestroyObject(UQ::kAntiVirusCacheInterfaceId, cache);
  return 0;
}

}  // namespace

extern "C" void HostEntry() { ExitProcess(RunChecks()); }
