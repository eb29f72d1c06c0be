// The POSIX backend's module calls: the program's real path, and bare
// library names searched by the dynamic loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "platform/uqplatform.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

std::u16string ExecutableInLibraryForm() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::u16string path = UQ::Test::ToUtf16(std::string(buffer, n > 0 ? size_t(n) : 0));
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

TEST(ModuleTest, ModuleFileName_OfProgramIsExecutableWithBackslashes) {
  const std::u16string expected = ExecutableInLibraryForm();
  ASSERT_FALSE(expected.empty());
  std::u16string path;
  ASSERT_TRUE(ModuleFileName(nullptr, 260 * 4, &path));
  EXPECT_EQ(path, expected);
  const ModuleHandle self = ModuleFromAddress(reinterpret_cast<const void*>(&ExecutableInLibraryForm));
  ASSERT_NE(self, nullptr);
  ASSERT_TRUE(ModuleFileName(self, 260 * 4, &path));
  EXPECT_EQ(path, expected);

  // The terminator must fit too, as in the Win32 buffer size.
  EXPECT_TRUE(ModuleFileName(nullptr, uint32_t(expected.size() + 1), &path));
  EXPECT_FALSE(ModuleFileName(nullptr, uint32_t(expected.size()), &path));
}

TEST(ModuleTest, LoadModule_BareNameIsSearchedAndHandleIsLoadAddress) {
  const ModuleHandle libm = LoadModule(u"libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_EQ(LoadModule(u"libm.so.6"), libm);  // loaded once, same handle
  void* cosine = ModuleSymbol(libm, "cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(ModuleFromAddress(cosine), libm);
  EXPECT_EQ(ModuleSymbol(libm, "no_such_symbol_uq"), nullptr);
  EXPECT_EQ(ModuleSymbol(libm, nullptr), nullptr);
  EXPECT_EQ(LoadModule(u"no-such-library-uq.so"), nullptr);
  EXPECT_EQ(LoadModule(u"Advapi32.dll"), nullptr);
  EXPECT_EQ(LoadModule(u""), nullptr);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
