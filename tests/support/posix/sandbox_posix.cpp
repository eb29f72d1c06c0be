// The sandbox's system calls on POSIX: a private temporary tree, and the
// variables that move the library's places pointed into it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "sandbox.h"

namespace UQ {
namespace Test {
namespace {

// The separate flag lets a variable that was set but empty be restored as empty instead of being
// removed.
void SetOrUnset(const std::string& name, bool set, const std::string& value) {
  if (set) {
    ::setenv(name.c_str(), value.c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

bool MakeDirectories(const std::string& rawPath) {
  const std::string path = Slashes(rawPath);
  // Creates each prefix in turn, from the top: "/a/b" gives "/a", then "/a/b". Starting at 1 skips
  // the root's slash. A doubled or trailing slash only repeats a folder that exists, which EEXIST
  // lets pass.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string prefix = path.substr(0, i);
      // Nobody but the owner may write: the library trusts only such folders
      // for its log tree, whatever the process's umask.
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also reported for a plain file in the way, so the final path is checked to be a
  // folder. An empty path, for which the loop does nothing, fails here.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link to a folder is unlinked below and the folder it points
  // to keeps its contents.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);  // a read-only folder's entries could not be removed
    if (DIR* dir = ::opendir(path.c_str())) {
      // The names are collected before anything is deleted, because removing entries during
      // readdir can upset the listing. It also lets the folder be closed before the recursion, so
      // a deep tree does not pile up open descriptors.
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
      for (const std::string& name : names) RemoveTree(path + "/" + name);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

bool CopyFileWithMode(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return false;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  // chmod ignores the umask, so the copy of an executable stays executable. The mask drops the
  // file type bits of st_mode.
  return out.good() && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/uqtest-XXXXXX";
  char* made = ::mkdtemp(&pattern[0]);
  if (made == nullptr) {
    ADD_FAILURE() << "cannot create a sandbox from " << pattern;
    // The destructor recognises this prefix and deletes nothing. No variable has been changed yet,
    // so savedEnv_ is empty and nothing is restored either.
    root_ = "/nonexistent-uqtest-sandbox";
    return;
  }
  char real[PATH_MAX];
  root_ = ::realpath(made, real) != nullptr ? real : made;
  for (const char* sub : {"drive_c", "appdata", "home"}) MakeDir(sub);

  // driveC() and appData() are built from root_, so this list can only be made once root_ is set.
  const std::vector<std::pair<std::string, std::pair<bool, std::string>>> wanted = {
      {"UQ_DRIVE_C", {true, driveC()}}, {"XDG_CONFIG_HOME", {true, appData()}}, {"APPDATA", {false, ""}}};
  for (const auto& [name, setting] : wanted) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before SetOrUnset runs, since changing the environment may
    // invalidate the pointer from getenv.
    savedEnv_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    SetOrUnset(name, setting.first, setting.second);
  }
}

Sandbox::~Sandbox() {
  for (const auto& [name, saved] : savedEnv_) SetOrUnset(name, saved.first, saved.second);
  if (root_.rfind("/nonexistent", 0) != 0) RemoveTree(root_);
}

bool Sandbox::Exists(const std::string& rel) const {
  struct stat st;
  // A link whose target is gone still counts as existing.
  return ::lstat(Path(rel).c_str(), &st) == 0;
}

void Sandbox::MakePrivateDir(const std::string& rel) const {
  MakeDir(rel);
  // MakeDir leaves an existing folder's mode as it is, so the mode is set explicitly. Only the
  // last folder becomes private; its parents keep theirs.
  if (::chmod(Path(rel).c_str(), 0700) != 0) ADD_FAILURE() << "cannot make " << Path(rel) << " private";
}

}  // namespace Test
}  // namespace UQ
