// `cmake --install` of this build tree gives a host everything it needs: the
// library, the header, a pkg-config file and a CMake package; and a host
// built from that tree alone loads the library and creates the component.
// A CMake host of the package: consumer_project_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "support/posix/host_build.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Test::BuildTree;
using Test::RunShell;
using Test::ShellQuote;

TEST(Install, InstalledTreeServesPkgConfigCMakeAndAHost) {
  UQ::Test::Sandbox sandbox;
  const std::string prefix = sandbox.Path("prefix");
  std::string out;
  ASSERT_EQ(RunShell("cmake --install " + ShellQuote(BuildTree()) + " --prefix " + ShellQuote(prefix), &out),
            0)
      << out;

  const char* const kFiles[] = {
      "include/uqavcache.h",
      "lib/libuqavcache.so",
      "lib/pkgconfig/uqavcache.pc",
      "lib/cmake/uqavcache/uqavcacheConfig.cmake",
      "lib/cmake/uqavcache/uqavcacheConfigVersion.cmake",
      "lib/cmake/uqavcache/uqavcacheTargets.cmake",
  };
  for (const char* file : kFiles)
    EXPECT_TRUE(sandbox.Exists(std::string("prefix/") + file)) << file << "\n" << out;

  // pkg-config finds the tree wherever it was installed.
  out.clear();
  const std::string pkgEnv = "export PKG_CONFIG_PATH=" + ShellQuote(prefix + "/lib/pkgconfig") + "; ";
  ASSERT_EQ(RunShell(pkgEnv + "pkg-config --cflags --libs uqavcache", &out), 0) << out;
  EXPECT_NE(out.find("-luqavcache"), std::string::npos) << out;
  EXPECT_NE(out.find("/include"), std::string::npos) << out;

  if (UQ::Test::kSanitizedBuild) return;
  // A host compiled against the installed header alone, loading the library
  // by its installed path.
  sandbox.WriteFile("host.cpp", R"(#include <uqavcache.h>
#include <dlfcn.h>
#include <cstdio>
int main(int, char** argv) {
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) { std::puts(dlerror()); return 2; }
  auto create = reinterpret_cast<decltype(&CreateObject)>(dlsym(lib, "CreateObject"));
  auto destroy = reinterpret_cast<decltype(&DestroyObject)>(dlsym(lib, "DestroyObject"));
  UQ::IAntiVirusCache* av = nullptr;
  if (!create || !destroy || !create(UQ::kAntiVirusCacheInterfaceId, &av)) return 3;
  av->Init(); av->Start();
  UQ::CacheQueryResult q{};
  av->GetCacheItem(nullptr, 3, &q);
  av->Stop(); av->Uninit();
  destroy(UQ::kAntiVirusCacheInterfaceId, av);
  std::puts("host ok");
  return 0;
}
)");
  out.clear();
  const std::string host = sandbox.Path("host");
  ASSERT_EQ(RunShell(pkgEnv + "c++ -std=c++17 " + ShellQuote(sandbox.Path("host.cpp")) +
                         " $(pkg-config --cflags uqavcache) -ldl -o " + ShellQuote(host),
                     &out),
            0)
      << out;
  out.clear();
  EXPECT_EQ(RunShell(ShellQuote(host) + " " + ShellQuote(prefix + "/lib/libuqavcache.so"), &out), 0) << out;
  EXPECT_NE(out.find("host ok"), std::string::npos) << out;
}

}  // namespace
}  // namespace UQ
