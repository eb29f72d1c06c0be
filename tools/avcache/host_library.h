// The shared library as a host loads it: by file, through its two exports.
#pragma once

#include <string>

#include "uqavcache.h"

namespace avcache {

class HostLibrary {
 public:
  using CreateFn = bool (*)(int, UQ::IAntiVirusCache**);
  using DestroyFn = void (*)(int, UQ::IAntiVirusCache*);

  // The library this tool was installed or built with: beside the tool's own
  // folder as the install lays it out (../lib), else in the build tree.
  // Empty when neither exists.
  static std::string DefaultPath();
  // `explicitPath` when not empty, else DefaultPath(); throws ToolError when
  // there is none.
  static std::string Resolve(const std::string& explicitPath);
  // The library's version as its file name carries it ("1.0.0" of
  // ".../libuqavcache.so.1.0.0", the file the links lead to); empty when
  // the name carries none. The library exports nothing else to ask.
  static std::string VersionOfFile(const std::string& realPath);

  HostLibrary() = default;
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  // Loads the file and finds both exports; throws ToolError. The library is
  // never unloaded: it registers exit-time work of its own.
  void Open(const std::string& path);
  const std::string& path() const { return path_; }

  // A fresh component, Init and Start already called; throws ToolError.
  UQ::IAntiVirusCache* CreateStarted();
  // Stop, SaveCache (when `save`), Uninit, DestroyObject.
  void Finish(UQ::IAntiVirusCache* component, bool save);

 private:
  std::string path_;
  CreateFn create_ = nullptr;
  DestroyFn destroy_ = nullptr;
};

}  // namespace avcache
