// Modules over the dynamic loader.
//
// A module handle is the module's load address (dladdr's dli_fbase), as an
// HMODULE is on Windows, whichever call produced it: ModuleFromAddress,
// LoadModule or the load notification. ModuleSymbol and ModuleFileName find
// the loaded object back from that address.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

// The loader's record of the object mapped at `address`, or null.
const link_map* LinkMapAt(const void* address) {
  Dl_info info;
  void* extra = nullptr;
  if (address == nullptr || ::dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0) return nullptr;
  return static_cast<const link_map*>(extra);
}

bool IsMainProgram(const link_map* map) { return map->l_name == nullptr || map->l_name[0] == '\0'; }

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace
}  // namespace Posix

using namespace Posix;

Status ModuleFromAddress(const void* address, ModuleHandle* module) {
  if (module == nullptr) return ErrorStatus(u"find the module", kErrorInvalidParameter);
  *module = nullptr;
  Dl_info info;
  if (address == nullptr || ::dladdr(address, &info) == 0)
    return ErrorStatus(u"find the module", kErrorModuleNotFound);
  *module = info.dli_fbase;
  return Status::Ok();
}

Status ModuleFileName(ModuleHandle module, uint32_t capacity, std::u16string* path) {
  if (path == nullptr) return ErrorStatus(u"learn the module's file name", kErrorInvalidParameter);
  try {
    std::string file;
    if (module == nullptr) {
      file = ExecutablePath();
    } else {
      const link_map* map = LinkMapAt(module);
      if (map == nullptr) return ErrorStatus(u"learn the module's file name", kErrorModuleNotFound);
      if (IsMainProgram(map)) {
        file = ExecutablePath();
      } else {
        char* real = ::realpath(map->l_name, nullptr);
        file = real != nullptr ? real : map->l_name;
        std::free(real);
      }
    }
    if (file.empty()) return ErrorStatus(u"learn the module's file name", kErrorModuleNotFound);
    std::u16string result = FromPosixPath(file);
    if (result.size() + 1 > capacity)
      return ErrorStatus(u"learn the module's file name", kErrorInsufficientBuffer);
    *path = std::move(result);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"learn the module's file name", kErrorNotEnoughMemory);
  }
}

Status DataFolderOverride(std::u16string* folder) {
  if (folder == nullptr) return ErrorStatus(u"read the data folder override", kErrorInvalidParameter);
  try {
    const char* value = ::getenv("UQ_DATA_DIR");
    if (value == nullptr || value[0] == '\0') {
      return Status::NotFound(u"read the data folder override", kErrorEnvironmentVariableNotFound);
    }
    *folder = FromPosixPath(value);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"read the data folder override", kErrorNotEnoughMemory);
  }
}

Status LoadModule(const std::u16string& name, ModuleHandle* module) {
  if (module == nullptr) return ErrorStatus(u"load the module", kErrorInvalidParameter);
  *module = nullptr;
  try {
    const std::u16string text = name.substr(0, name.find(u'\0'));
    if (text.empty()) return ErrorStatus(u"load the module", kErrorModuleNotFound);
    // A bare name is the loader's to search for; a path is converted.
    const bool isPath = text.find_first_of(u"\\/") != std::u16string::npos || text.find(u':') == 1;
    const std::string file = isPath ? ToPosixPath(text) : Utf16ToUtf8(text);
    // The loader serialises loads with a lock of its own that the thread
    // sanitizer cannot see, so a thread reading the record that another
    // thread's load wrote looks like a race to it. Loads are serialised by
    // the loader anyway; this lock makes that order visible.
    static std::mutex loading;
    std::lock_guard<std::mutex> hold(loading);
    // Never closed: like the library's loaded system modules, it stays loaded.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return ErrorStatus(u"load the module", kErrorModuleNotFound);
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) {
      return ErrorStatus(u"load the module", kErrorModuleNotFound);
    }
    // The dynamic section lies inside the object's mapping; its module is the object.
    return ModuleFromAddress(map->l_ld, module);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"load the module", kErrorNotEnoughMemory);
  }
}

Status ModuleSymbol(ModuleHandle module, const char* name, void** symbol) {
  if (symbol == nullptr) return ErrorStatus(u"find the entry point", kErrorInvalidParameter);
  *symbol = nullptr;
  if (name == nullptr) return ErrorStatus(u"find the entry point", kErrorInvalidParameter);
  const link_map* map = LinkMapAt(module);
  if (map == nullptr) return ErrorStatus(u"find the entry point", kErrorInvalidHandle);
  // RTLD_NOLOAD hands out the loaded object's handle without loading
  // anything; the extra reference it takes is dropped again at once.
  void* handle =
      IsMainProgram(map) ? ::dlopen(nullptr, RTLD_LAZY) : ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return ErrorStatus(u"find the entry point", kErrorModuleNotFound);
  void* found = ::dlsym(handle, name);
  ::dlclose(handle);
  if (found == nullptr) return ErrorStatus(u"find the entry point", kErrorProcedureNotFound);
  *symbol = found;
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
