/*
 * Finds the shared library file, loads it, and takes a component from creation to destruction.
 * Open must succeed first: it stores the two exported functions that CreateStarted and Finish call
 * through. A component from CreateStarted goes back to Finish on the same object, which shuts it
 * down and hands it to the library's own destroy function. Failures surface as ToolError.
 */
#include "host_library.h"

#include "platform/tool/tool_platform.h"
#include "text.h"

namespace avcache {

std::string HostLibrary::DefaultPath() {
  const std::string folder = os::ExecutableFolder();
  if (folder.empty()) return std::string();
  for (std::string relative : {AVCACHE_INSTALLED_LIBRARY_DIR, AVCACHE_BUILT_LIBRARY_DIR}) {
    for (char& c : relative) {
      if (os::IsSeparator(c)) c = os::kSeparator;
    }
    std::string candidate = folder + os::kSeparator;
    // An empty relative folder means the library lies beside the tool; skipping it avoids a
    // doubled separator.
    if (!relative.empty()) candidate += relative + os::kSeparator;
    candidate = os::AbsolutePath(candidate + os::LibraryFileName());
    std::string error;
    if (os::KindOf(candidate, &error) == os::Kind::kFile) return candidate;
  }
  return std::string();
}

std::string HostLibrary::Resolve(const std::string& explicitPath) {
  if (!explicitPath.empty()) return explicitPath;
  const std::string found = DefaultPath();
  if (found.empty()) {
    throw ToolError(std::string("cannot find ") + os::LibraryFileName() +
                    " beside this tool; name it with --library");
  }
  return found;
}

std::string HostLibrary::VersionOfFile(const std::string& realPath) {
  return os::LibraryVersionOfFile(realPath);
}

void HostLibrary::Open(const std::string& path) {
  std::string reason;
  void* handle = os::LoadLibraryFile(path, &reason);
  if (handle == nullptr) throw ToolError("cannot load " + path + ": " + reason);
  create_ = reinterpret_cast<CreateFn>(os::LibrarySymbol(handle, "CreateObject"));
  destroy_ = reinterpret_cast<DestroyFn>(os::LibrarySymbol(handle, "DestroyObject"));
  if (create_ == nullptr || destroy_ == nullptr) {
    throw ToolError(path + " does not export CreateObject and DestroyObject");
  }
  // Set only after both exports were found, so path() doesn't name a library that failed to open.
  path_ = path;
}

UQ::IAntiVirusCache* HostLibrary::CreateStarted() {
  UQ::IAntiVirusCache* component = nullptr;
  // Calling this before Open ends in the same error as a refusal, because create_ is still null.
  if (create_ == nullptr || !create_(UQ::kAntiVirusCacheInterfaceId, &component) || component == nullptr) {
    throw ToolError("CreateObject refused to make the component");
  }
  component->Init();
  component->Start();
  return component;
}

void HostLibrary::Finish(UQ::IAntiVirusCache* component, bool save) {
  if (component == nullptr) return;
  // Saving comes after Stop and before Uninit, while the component is stopped but still
  // initialised.
  component->Stop();
  if (save) component->SaveCache();
  component->Uninit();
  destroy_(UQ::kAntiVirusCacheInterfaceId, component);
}

}  // namespace avcache
