// A fresh folder tree for one test, and the places the library uses pointed
// at it where the platform lets a test move them.
//
// The tree is a new folder in the temporary folder, with the entries
// drive_c/, appdata/ and home/. "drive_c/x" stands for the library's
// "c:\x", "appdata/x" for "x" in the application-data folder.
//
// POSIX (posix/sandbox_posix.cpp): the tree is <$TMPDIR or /tmp>/uqtest-XXXXXX
// and all three entries are folders in it. For the sandbox's lifetime
// UQ_DRIVE_C names drive_c, XDG_CONFIG_HOME names appdata and APPDATA is
// unset; the destructor restores the variables.
//
// Windows (win32/sandbox_win32.cpp): drive c: and the shell's application-data
// folder cannot be moved, so "drive_c" and "appdata" name the real places
// and the sandbox takes them over: it holds a lock that other test processes'
// sandboxes wait for, empties their VexoAvScan folders when it starts and
// ends, and deletes what WriteFile and MakeDir created there. A child started by ChildProcess works under its
// parent's hold and takes none.
//
// The destructor deletes the tree, read-only entries included. One sandbox
// at a time per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/locations.h"

namespace UQ {
namespace Test {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The real (link-free, long-name) path of the tree, without trailing "/".
  // On Windows it starts with a drive ("C:/users/...").
  const std::string& root() const { return root_; }
  // <root>/rel with "/" separators; "\" in `rel` counts as "/". Empty `rel`:
  // the root. On Windows a `rel` in drive_c or appdata names the real place.
  std::string Path(const std::string& rel) const;
  // The same path in the library's form: "\tmp\uqtest-x\rel", "C:\users\...\rel".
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
  // Creates rel (and parents) as a folder only its owner may enter (POSIX
  // mode 0700; on Windows the profile's folders are the user's already).
  void MakePrivateDir(const std::string& rel) const;

 private:
  std::string root_;
  // Where `rel` lies outside the tree, notes the entry it creates there (the
  // first component below the place), for the destructor to delete.
  void NoteOutside(const std::string& rel) const;
  // Sandbox entries that name a place outside the tree: (entry, place).
  std::vector<std::pair<std::string, std::string>> outside_;
  mutable std::vector<std::string> createdOutside_;  // paths noted by NoteOutside
  // POSIX: the variables changed, as (name, (was set, value)).
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnv_;
  intptr_t hold_ = 0;  // Windows: the held lock on the fixed places; 0 when none is held
};

// UTF-16 <-> UTF-8 for test code.
std::string ToUtf8(const std::u16string& text);
std::u16string ToUtf16(const std::string& text);

// Creates `path` and its missing parents ("/" or "\" separators).
bool MakeDirectories(const std::string& path);
// Deletes a file or a whole tree, read-only entries included.
void RemoveTree(const std::string& path);
// Copies a file with its permission bits (attributes on Windows); false on any failure.
bool CopyFileWithMode(const std::string& from, const std::string& to);

}  // namespace Test
}  // namespace UQ
