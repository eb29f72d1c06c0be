#include "host_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "text.h"

namespace avcache {
namespace {

std::string ToolFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

}  // namespace

std::string HostLibrary::DefaultPath() {
  const std::string folder = ToolFolder();
  if (folder.empty()) return std::string();
  for (const char* relative : {AVCACHE_INSTALLED_LIBRARY_DIR, AVCACHE_BUILT_LIBRARY_DIR}) {
    const std::filesystem::path candidate =
        (std::filesystem::path(folder) / relative / AVCACHE_LIBRARY_NAME).lexically_normal();
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  }
  return std::string();
}

std::string HostLibrary::Resolve(const std::string& explicitPath) {
  if (!explicitPath.empty()) return explicitPath;
  const std::string found = DefaultPath();
  if (found.empty()) {
    throw ToolError(std::string("cannot find ") + AVCACHE_LIBRARY_NAME +
                    " beside this tool; name it with --library");
  }
  return found;
}

std::string HostLibrary::VersionOfFile(const std::string& realPath) {
  const std::string name = realPath.substr(realPath.rfind('/') + 1);
  const size_t so = name.find(".so.");
  if (so == std::string::npos) return std::string();
  const std::string version = name.substr(so + 4);
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return std::string();
  return version;
}

void HostLibrary::Open(const std::string& path) {
  // A name without "/" would be searched for on the loader's path; the user
  // meant a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw ToolError("cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error"));
  }
  create_ = reinterpret_cast<CreateFn>(::dlsym(handle, "CreateObject"));
  destroy_ = reinterpret_cast<DestroyFn>(::dlsym(handle, "DestroyObject"));
  if (create_ == nullptr || destroy_ == nullptr) {
    throw ToolError(path + " does not export CreateObject and DestroyObject");
  }
  path_ = path;
}

UQ::IAntiVirusCache* HostLibrary::CreateStarted() {
  UQ::IAntiVirusCache* component = nullptr;
  if (create_ == nullptr || !create_(UQ::kAntiVirusCacheInterfaceId, &component) || component == nullptr) {
    throw ToolError("CreateObject refused to make the component");
  }
  component->Init();
  component->Start();
  return component;
}

void HostLibrary::Finish(UQ::IAntiVirusCache* component, bool save) {
  if (component == nullptr) return;
  component->Stop();
  if (save) component->SaveCache();
  component->Uninit();
  destroy_(UQ::kAntiVirusCacheInterfaceId, component);
}

}  // namespace avcache
