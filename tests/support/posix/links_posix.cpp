/*
 * Makes and removes special directory entries with one system call each. The calls that create an
 * entry replace nothing: if the new name already exists, they return false.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "links.h"

namespace UQ {
namespace Test {

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

void RemoveSymbolicLink(const std::string& link) { ::unlink(link.c_str()); }

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool MakeHardLink(const std::string& existing, const std::string& link) {
  return ::link(existing.c_str(), link.c_str()) == 0;
}

}  // namespace Test
}  // namespace UQ
