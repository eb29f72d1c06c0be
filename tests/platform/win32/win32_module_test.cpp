// The Win32 backend's module calls: the program's path as the system gives
// it, and bare library names looked up in the system folder only, so that a
// DLL planted beside the host's program is never loaded in its place.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <string>

#include "platform/module_answers.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/library_loader.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

std::u16string FromWide(const wchar_t* text, size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), n);
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) c = ToLowerC(c);
  return text;
}

TEST(Win32ModuleTest, ModuleFileName_OfProgramIsTheSystemsPath) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  ASSERT_GT(n, 0u);
  const std::u16string expected = FromWide(buffer, n);
  std::u16string path;
  ASSERT_TRUE(ModuleFileName(nullptr, 260 * 4, &path).ok());
  EXPECT_EQ(path, expected);
  const ModuleHandle self = ModuleAt(reinterpret_cast<const void*>(&FromWide));
  ASSERT_NE(self, nullptr);
  ASSERT_TRUE(ModuleFileName(self, 260 * 4, &path).ok());
  EXPECT_EQ(path, expected);
  // The terminator must fit too.
  EXPECT_TRUE(ModuleFileName(nullptr, uint32_t(expected.size() + 1), &path).ok());
  EXPECT_FALSE(ModuleFileName(nullptr, uint32_t(expected.size()), &path).ok());
}

TEST(Win32ModuleTest, LoadModule_BareNameComesFromTheSystemFolder) {
  const ModuleHandle kernel = Loaded(u"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(Loaded(u"KERNEL32.DLL"), kernel);  // Windows names ignore case
  void* entry = Symbol(kernel, "GetProcAddress");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(ModuleAt(entry), kernel);
  EXPECT_EQ(Symbol(kernel, "no_such_symbol_uq"), nullptr);

  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::u16string path;
  ASSERT_TRUE(ModuleFileName(kernel, 1024, &path).ok());
  EXPECT_EQ(Lower(path), Lower(FromWide(system, n) + u"\\kernel32.dll"));
  EXPECT_EQ(Loaded(u"no-such-library-uq.dll"), nullptr);
  EXPECT_EQ(Loaded(u""), nullptr);
}

TEST(Win32ModuleTest, LoadModule_BareNameNeverLoadsADllBesideTheProgram) {
  if (UQ::Test::InChild()) {
    // The program's folder holds uqplanted.dll; the search path would find it there.
    EXPECT_EQ(Loaded(u"uqplanted.dll"), nullptr);
    HMODULE planted = ::LoadLibraryW(L"uqplanted.dll");
    EXPECT_NE(planted, nullptr) << "the planted DLL should be loadable through the search path";
    return;
  }
  UQ::Test::Sandbox sandbox;
  sandbox.MakeDir("bin");
  ASSERT_TRUE(UQ::Test::CopyFileWithMode(UQ::Test::BuiltLibraryPath(), sandbox.Path("bin/uqplanted.dll")));
  const UQ::Test::ChildResult r =
      UQ::Test::RunTestInChild("Win32ModuleTest.LoadModule_BareNameNeverLoads*", {}, sandbox.Path("bin"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
