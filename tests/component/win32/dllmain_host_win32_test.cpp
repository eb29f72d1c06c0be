// A host DLL whose DllMain creates the component and calls Init
// (dllmain_host_dll.cpp), loaded by a program with LoadLibrary, with both
// cache files present: LoadLibrary returns, so Init did all its work on the
// thread that holds the loader lock, and the host then has the verdicts the
// files hold. The program runs as a child with a bounded wait, so that a
// load that never returns fails the test instead of hanging the run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/child_process.h"
#include "support/fake_scan_file_info.h"
#include "support/library_loader.h"
#include "support/sandbox.h"
#include "uqavcache.h"
#include "win32/win32_support.h"

namespace UQ {
namespace {

using Test::DigestFromNumber;

constexpr char kTestName[] = "Win32DllMainHost.InitInDllMain_LoadsBothCacheFilesAndReturns";
constexpr char kHostDll[] = UQ_DLLMAIN_HOST_DLL;  // built beside this program
constexpr char kLoaded[] = "host DLL loaded";
constexpr int kLoadTimeoutMs = 20000;  // a load takes well under a second

using HitTypesFn = uint32_t (*)(const uint8_t* digest, uint32_t* category);

std::string ProgramFolder() {
  const std::string program = UQ::Test::Utf8Of(UQ::Test::ModulePath(nullptr));
  return program.substr(0, program.find_last_of("\\/"));
}

// In the child: loads the host DLL beside the program and asks it for the
// verdicts the parent saved.
void LoadHostAndAsk() {
  const std::wstring dll = UQ::Test::SystemPath(ProgramFolder() + "/" + kHostDll);
  HMODULE host = ::LoadLibraryW(dll.c_str());
  ASSERT_NE(host, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  std::printf("%s\n", kLoaded);
  std::fflush(stdout);
  // Through a function type without parameters, which any function type casts to and from.
  const auto hitTypes =
      reinterpret_cast<HitTypesFn>(reinterpret_cast<void (*)()>(::GetProcAddress(host, "HostCacheHitTypes")));
  ASSERT_NE(hitTypes, nullptr);
  uint32_t category = 0;
  EXPECT_EQ(hitTypes(DigestFromNumber(31).data(), &category), ScanType1 | ScanType2);  // the white file's
  EXPECT_EQ(category, kCategoryWhite);
  EXPECT_EQ(hitTypes(DigestFromNumber(32).data(), &category), ScanType1);  // the black file's
  EXPECT_EQ(category, kCategoryDanger);
  EXPECT_EQ(hitTypes(DigestFromNumber(33).data(), &category), 0u);  // in neither
}

TEST(Win32DllMainHost, InitInDllMain_LoadsBothCacheFilesAndReturns) {
  if (UQ::Test::InChild()) {
    LoadHostAndAsk();
    return;
  }
  UQ::Test::Sandbox sandbox;
  {
    // Both cache files, saved by a copy of the library in the folder the
    // child runs from; the host DLL finds that copy beside the program.
    UQ::Test::LoadedLibrary lib = UQ::Test::LoadLibraryCopy(sandbox.Path("bin"));
    ASSERT_NE(lib.module, nullptr);
    IAntiVirusCache* av = nullptr;
    ASSERT_TRUE(lib.create(kAntiVirusCacheInterfaceId, &av));
    av->Init();
    av->Start();
    UQ::Test::FakeScanFileInfo white(DigestFromNumber(31)), black(DigestFromNumber(32));
    MatchResult clean{};
    clean.category = kCategoryWhite;
    av->SetCacheItem(&white, ScanType1 | ScanType2, &clean);
    MatchResult danger{};
    danger.category = kCategoryDanger;
    danger.level = 2;
    std::snprintf(danger.name, sizeof(danger.name), "%s", "Trojan.Loader");
    av->SetCacheItem(&black, ScanType1, &danger);
    av->Stop();
    av->SaveCache();
    av->Uninit();
    lib.destroy(kAntiVirusCacheInterfaceId, av);
  }
  ASSERT_TRUE(sandbox.Exists("appdata/VexoAvScan/WScanCache"));
  ASSERT_TRUE(sandbox.Exists("appdata/VexoAvScan/BScanCache"));
  ASSERT_TRUE(
      UQ::Test::CopyFileWithMode(ProgramFolder() + "/" + kHostDll, sandbox.Path("bin") + "/" + kHostDll));

  UQ::Test::ChildProcess child;
  ASSERT_TRUE(child.Start(kTestName, {}, sandbox.Path("bin")));
  const bool loaded = child.WaitForOutput(kLoaded, kLoadTimeoutMs);
  if (!loaded) child.Kill();
  const UQ::Test::ChildResult result = child.Wait();
  EXPECT_TRUE(loaded) << "LoadLibrary of a host whose DllMain calls Init did not return within "
                      << kLoadTimeoutMs / 1000 << " s\n"
                      << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace UQ
