// Links and special files planted by the tests of the file-system trust
// checks. Paths are full, as Sandbox::Path gives them. The system calls are
// in posix/links_posix.cpp and win32/links_win32.cpp.
#pragma once

#include <string>

namespace UQ {
namespace Test {

// A symbolic link at `link` to `target`. On Windows under Wine it is a link
// of the host system made inside the prefix (Wine shows it as a reparse
// point, the nearest thing to a junction it has: it refuses
// FSCTL_SET_REPARSE_POINT); on Windows proper, CreateSymbolicLinkW, which
// needs a privilege. False when no link could be made.
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// Removes the symbolic link `link` itself. Under Wine a link whose target is
// gone is neither visible nor removable through the system's calls, so a
// test removes its links before their targets go.
void RemoveSymbolicLink(const std::string& link);

// A symbolic link that lives as long as the object: declare it after the
// Sandbox that holds its target, so that it goes first.
class ScopedSymbolicLink {
 public:
  ScopedSymbolicLink(const std::string& target, const std::string& link)
      : link_(link), made_(MakeSymbolicLink(target, link)) {}
  ~ScopedSymbolicLink() {
    if (made_) RemoveSymbolicLink(link_);
  }
  ScopedSymbolicLink(const ScopedSymbolicLink&) = delete;
  ScopedSymbolicLink& operator=(const ScopedSymbolicLink&) = delete;
  bool made() const { return made_; }

 private:
  std::string link_;
  bool made_;
};
// A FIFO at `path`; false where the system has none (Windows).
bool MakeFifo(const std::string& path);
// A second name `link` for the file `existing`.
bool MakeHardLink(const std::string& existing, const std::string& link);

}  // namespace Test
}  // namespace UQ
