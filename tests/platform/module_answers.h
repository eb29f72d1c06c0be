// The module calls' answers as plain values for assertions: the handle or
// entry point, or null when the call fails. A failed call must leave its
// output null as well, which each helper checks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/uqlibrarycache.h"

namespace UQ {
namespace Platform {

inline ModuleHandle ModuleAt(const void* address) {
  ModuleHandle module = reinterpret_cast<ModuleHandle>(1);
  const Status found = ModuleFromAddress(address, &module);
  if (!found.ok()) {
    EXPECT_EQ(module, nullptr);
  }
  return found.ok() ? module : nullptr;
}

inline ModuleHandle Loaded(const std::u16string& name) {
  ModuleHandle module = reinterpret_cast<ModuleHandle>(1);
  const Status loaded = LoadModule(name, &module);
  if (!loaded.ok()) {
    EXPECT_EQ(module, nullptr);
  }
  return loaded.ok() ? module : nullptr;
}

inline void* Symbol(ModuleHandle module, const char* name) {
  void* symbol = reinterpret_cast<void*>(1);
  const Status found = ModuleSymbol(module, name, &symbol);
  if (!found.ok()) {
    EXPECT_EQ(symbol, nullptr);
  }
  return found.ok() ? symbol : nullptr;
}

inline ModuleHandle Cached(UQLibraryCache* cache, const std::u16string& name) {
  ModuleHandle module = reinterpret_cast<ModuleHandle>(1);
  const Status loaded = cache->GetLibrary(name, &module);
  if (!loaded.ok()) {
    EXPECT_EQ(module, nullptr);
  }
  return loaded.ok() ? module : nullptr;
}

}  // namespace Platform
}  // namespace UQ
