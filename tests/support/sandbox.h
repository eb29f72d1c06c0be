// A fresh folder tree for one test, and the environment pointed at it.
//
// The tree is <$TMPDIR or /tmp>/uqtest-XXXXXX with the subfolders drive_c/,
// appdata/ and home/. For the sandbox's lifetime UQ_DRIVE_C names drive_c
// (so "c:\x" is <root>/drive_c/x), XDG_CONFIG_HOME names appdata (the
// application-data folder) and APPDATA is unset; the destructor restores the
// variables and deletes the tree, read-only entries included. One sandbox at
// a time per process: the environment is process-wide.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/uqlocations.h"

namespace UQ {
namespace Test {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The real (symlink-free) path of the tree, without trailing "/".
  const std::string& root() const { return root_; }
  // <root>/rel; "\" in `rel` counts as "/". Empty `rel`: the root.
  std::string Path(const std::string& rel) const;
  // The same path in the library's form: "\tmp\uqtest-x\rel".
  std::u16string WinPath(const std::string& rel) const;
  std::string appData() const { return Path("appdata"); }
  std::string driveC() const { return Path("drive_c"); }
  // The sandbox's own folders handed to a component or cache directly: data
  // files in <root>/data (created here), cache files in
  // <root>/appdata/VexoAvScan, the folder the environment above also names.
  std::shared_ptr<const Locations> MakeLocations() const;

  // Writes `bytes` to rel, creating missing parent folders. A failure is a
  // test failure.
  void WriteFile(const std::string& rel, const std::string& bytes) const;
  // The whole content of rel; empty when it cannot be read.
  std::string ReadFile(const std::string& rel) const;
  bool Exists(const std::string& rel) const;
  // Creates rel and its missing parents.
  void MakeDir(const std::string& rel) const;

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnv_;  // name, (was set, value)
};

// UTF-16 <-> UTF-8 for test code.
std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);

// Creates `path` and its missing parents (POSIX path).
bool MakeDirectories(const std::string& path);
// Deletes a file or a whole tree, read-only entries included (POSIX path).
void RemoveTree(const std::string& path);
// Copies a file with its permission bits; false on any failure.
bool CopyFileWithMode(const std::string& from, const std::string& to);

}  // namespace Test
}  // namespace UQ
