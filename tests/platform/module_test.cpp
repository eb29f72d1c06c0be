/*
 * Checks the module lookups against addresses and handles that belong to no module, then against a
 * library copy loaded from a sandbox, where address, handle and file name must lead back to one
 * another.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/module_answers.h"
#include "platform/platform.h"
#include "support/library_loader.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

TEST(ModuleTest, ModuleFromAddress_OutsideAnyModuleIsNull) {
  EXPECT_EQ(ModuleAt(nullptr), nullptr);
  // Valid memory that no module's image covers, so the lookup fails for want of a module and not
  // for a bad pointer.
  auto heap = std::make_unique<int>(1);
  EXPECT_EQ(ModuleAt(heap.get()), nullptr);
  std::u16string path;
  EXPECT_FALSE(ModuleFileName(heap.get(), 1024, &path).ok());
  EXPECT_EQ(Symbol(heap.get(), "cos"), nullptr);
}

TEST(ModuleTest, LoadModule_PathLoadsCopyWhoseFileNameIsTheCopy) {
  UQ::Test::Sandbox sandbox;
  const UQ::Test::LoadedLibrary library = UQ::Test::LoadLibraryCopy(sandbox.Path("bin"));
  ASSERT_NE(library.module, nullptr);
  EXPECT_EQ(ModuleAt(reinterpret_cast<const void*>(library.create)), library.module);
  std::u16string path;
  ASSERT_TRUE(ModuleFileName(library.module, 1024, &path).ok());
  EXPECT_EQ(path, sandbox.WinPath("bin/" + library.path.substr(library.path.rfind('/') + 1)));
  // The library form maps back to the same module.
  EXPECT_EQ(Loaded(path), library.module);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
