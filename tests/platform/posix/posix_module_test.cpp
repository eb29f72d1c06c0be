// The POSIX backend's module calls: the program's real path, and bare
// library names searched by the dynamic loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "platform/module_answers.h"
#include "platform/platform.h"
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
  ASSERT_TRUE(ModuleFileName(nullptr, 260 * 4, &path).ok());
  EXPECT_EQ(path, expected);
  const ModuleHandle self = ModuleAt(reinterpret_cast<const void*>(&ExecutableInLibraryForm));
  ASSERT_NE(self, nullptr);
  ASSERT_TRUE(ModuleFileName(self, 260 * 4, &path).ok());
  EXPECT_EQ(path, expected);

  // The terminator must fit too, as in the Win32 buffer size.
  EXPECT_TRUE(ModuleFileName(nullptr, uint32_t(expected.size() + 1), &path).ok());
  EXPECT_FALSE(ModuleFileName(nullptr, uint32_t(expected.size()), &path).ok());
}

TEST(ModuleTest, LoadModule_BareNameIsSearchedAndHandleIsLoadAddress) {
  const ModuleHandle libm = Loaded(u"libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_EQ(Loaded(u"libm.so.6"), libm);  // loaded once, same handle
  void* cosine = Symbol(libm, "cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(ModuleAt(cosine), libm);
  EXPECT_EQ(Symbol(libm, "no_such_symbol_uq"), nullptr);
  EXPECT_EQ(Symbol(libm, nullptr), nullptr);
  EXPECT_EQ(Loaded(u"no-such-library-uq.so"), nullptr);
  EXPECT_EQ(Loaded(u"Advapi32.dll"), nullptr);
  EXPECT_EQ(Loaded(u""), nullptr);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
