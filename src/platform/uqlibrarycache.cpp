#include "platform/uqlibrarycache.h"

#include <new>

namespace UQ {
namespace {

// Set while the one instance lives; constant-initialised, so it reads null
// before that instance is constructed.
UQLibraryCache* g_instance = nullptr;

// Letter case is ignored as Windows does for module names (ASCII letters;
// the comparison does not depend on the host's locale).
bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Platform::ToLowerC(a[i]) != Platform::ToLowerC(b[i])) return false;
  }
  return true;
}

}  // namespace

// Created before the module's ordinary static initialisers, so code that runs
// during their initialisation already finds the cache.
UQLibraryCache UQLibraryCache::global_ UQ_EARLY_INIT;

UQLibraryCache::UQLibraryCache() { g_instance = this; }

UQLibraryCache::~UQLibraryCache() { g_instance = nullptr; }

UQLibraryCache* UQLibraryCache::Instance() { return g_instance; }

Platform::ModuleHandle UQLibraryCache::Find(const std::u16string& name) {
  ScopedHold<Platform::CriticalSection> hold(lock_);
  for (const Entry& entry : entries_) {
    if (SameNameIgnoringCase(entry.name, name)) return entry.module;
  }
  return nullptr;
}

Status UQLibraryCache::GetLibrary(const std::u16string& name, Platform::ModuleHandle* module) {
  if (module == nullptr) return Status::Error(u"load the system library", Platform::kErrorInvalidParameter);
  *module = Find(name);
  if (*module != nullptr) return Status::Ok();
  const Status loaded = Platform::LoadModule(name, module);
  if (!loaded.ok()) return loaded;
  try {
    ScopedHold<Platform::CriticalSection> hold(lock_);
    entries_.push_back(Entry{name, *module});
  } catch (const std::bad_alloc&) {
    // Out of memory: hand out the module uncached; the next call loads again.
  }
  return Status::Ok();
}

namespace Platform {

Status CachedSystemLibrary(const std::u16string& name, ModuleHandle* module) {
  UQLibraryCache* cache = UQLibraryCache::Instance();
  if (cache != nullptr) return cache->GetLibrary(name, module);
  if (module != nullptr) *module = nullptr;
  // Before static initialisation made the cache, or after exit destroyed it.
  return Status::Error(u"load the system library", kErrorInvalidHandle);
}

}  // namespace Platform
}  // namespace UQ
