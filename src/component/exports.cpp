// The library's two exports and its load notification target.
#include "component/uqantivirus_cache.h"
#include "log/uqlogger.h"
#include "platform/platform.h"

extern "C" {

UQAVCACHE_API bool UQAVCACHE_CDECL CreateObject(int interfaceId, UQ::IAntiVirusCache** object) {
  if (interfaceId != UQ::kAntiVirusCacheInterfaceId || object == nullptr || *object != nullptr) return false;
  // The boundary: whatever building the object throws stays here.
  try {
    *object = new UQ::UQAntiVirusCache;
    return true;
  } catch (...) {
    return false;
  }
}

UQAVCACHE_API void UQAVCACHE_CDECL DestroyObject(int interfaceId, UQ::IAntiVirusCache* object) {
  if (interfaceId != UQ::kAntiVirusCacheInterfaceId || object == nullptr) return;
  // The object alone; Uninit released the cache and the rule sets.
  UQ::UQAntiVirusCache::Destroy(object);
}

}  // extern "C"

namespace UQ {
namespace Platform {

void OnLibraryLoaded(ModuleHandle module) {
  UQLogger* logger = UQLogger::Instance();
  // The logger's own start-up waits for the first record: under the
  // loader's lock only the module is handed over.
  if (logger != nullptr) logger->OnLibraryLoaded(module);
}

}  // namespace Platform
}  // namespace UQ
