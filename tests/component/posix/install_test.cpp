// `cmake --install` of this build tree gives a host everything it needs: the
// library, the header, a pkg-config file and a CMake package; and a host
// built from that tree alone loads the library and creates the component.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/sandbox.h"

namespace UQ {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // a plain host cannot load an instrumented library
#else
constexpr bool kSanitized = false;
#endif

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command; the exit status and the output (stdout and stderr).
int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
  return pclose(pipe);
}

std::string BuildTree() {
  const std::string library = UQ_SHARED_LIBRARY_PATH;
  return library.substr(0, library.rfind('/'));
}

TEST(Install, InstalledTreeServesPkgConfigCMakeAndAHost) {
  UQ::Test::Sandbox sandbox;
  const std::string prefix = sandbox.Path("prefix");
  std::string out;
  ASSERT_EQ(RunShell("cmake --install " + Quote(BuildTree()) + " --prefix " + Quote(prefix), &out), 0) << out;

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
  const std::string pkgEnv = "export PKG_CONFIG_PATH=" + Quote(prefix + "/lib/pkgconfig") + "; ";
  ASSERT_EQ(RunShell(pkgEnv + "pkg-config --cflags --libs uqavcache", &out), 0) << out;
  EXPECT_NE(out.find("-luqavcache"), std::string::npos) << out;
  EXPECT_NE(out.find("/include"), std::string::npos) << out;

  if (kSanitized) return;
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
  ASSERT_EQ(RunShell(pkgEnv + "c++ -std=c++17 " + Quote(sandbox.Path("host.cpp")) +
                         " $(pkg-config --cflags uqavcache) -ldl -o " + Quote(host),
                     &out),
            0)
      << out;
  out.clear();
  EXPECT_EQ(RunShell(Quote(host) + " " + Quote(prefix + "/lib/libuqavcache.so"), &out), 0) << out;
  EXPECT_NE(out.find("host ok"), std::string::npos) << out;

  // A CMake host finds the package and its imported target; linking it
  // proves the target carries the library and the include folder.
  sandbox.WriteFile("cmakehost/CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.25)
project(host CXX)
find_package(uqavcache 1 REQUIRED)
add_executable(cmakehost ../host.cpp)
target_link_libraries(cmakehost PRIVATE uqavcache::uqavcache ${CMAKE_DL_LIBS})
)");
  out.clear();
  const std::string hostTree = sandbox.Path("cmakehost");
  ASSERT_EQ(RunShell("cmake -G Ninja -S " + Quote(hostTree) + " -B " + Quote(hostTree + "/build") +
                         " -DCMAKE_PREFIX_PATH=" + Quote(prefix) + " && cmake --build " +
                         Quote(hostTree + "/build"),
                     &out),
            0)
      << out;
  out.clear();
  EXPECT_EQ(RunShell(Quote(hostTree + "/build/cmakehost") + " " + Quote(prefix + "/lib/libuqavcache.so"), &out),
            0)
      << out;
  EXPECT_NE(out.find("host ok"), std::string::npos) << out;
}

}  // namespace
}  // namespace UQ
