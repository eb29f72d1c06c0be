#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/uqplatform.h"

namespace UQ {
namespace Test {
namespace {

std::string Slashes(std::string rel) {
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return rel;
}

void SetOrUnset(const std::string& name, bool set, const std::string& value) {
  if (set) {
    ::setenv(name.c_str(), value.c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

std::string ToUtf8(const std::u16string& text) {
  if (text.empty()) return std::string();
  const int n = Platform::WideToMultiByte(Platform::kCodePageUtf8, text.data(), int(text.size()), nullptr, 0);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) Platform::WideToMultiByte(Platform::kCodePageUtf8, text.data(), int(text.size()), &out[0], n);
  return out;
}

std::u16string ToUtf16(const std::string& text) {
  if (text.empty()) return std::u16string();
  const int n = Platform::MultiByteToWide(Platform::kCodePageUtf8, text.data(), int(text.size()), nullptr, 0);
  std::u16string out(size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) Platform::MultiByteToWide(Platform::kCodePageUtf8, text.data(), int(text.size()), &out[0], n);
  return out;
}

bool MakeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);  // a read-only folder's entries could not be removed
    if (DIR* dir = ::opendir(path.c_str())) {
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
  return out.good() && ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/uqtest-XXXXXX";
  char* made = ::mkdtemp(&pattern[0]);
  if (made == nullptr) {
    ADD_FAILURE() << "cannot create a sandbox from " << pattern;
    root_ = "/nonexistent-uqtest-sandbox";
    return;
  }
  char real[PATH_MAX];
  root_ = ::realpath(made, real) != nullptr ? real : made;
  for (const char* sub : {"drive_c", "appdata", "home"}) MakeDir(sub);

  const std::vector<std::pair<std::string, std::pair<bool, std::string>>> wanted = {
      {"UQ_DRIVE_C", {true, driveC()}}, {"XDG_CONFIG_HOME", {true, appData()}}, {"APPDATA", {false, ""}}};
  for (const auto& [name, setting] : wanted) {
    const char* old = std::getenv(name.c_str());
    savedEnv_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    SetOrUnset(name, setting.first, setting.second);
  }
}

Sandbox::~Sandbox() {
  for (const auto& [name, saved] : savedEnv_) SetOrUnset(name, saved.first, saved.second);
  if (root_.rfind("/nonexistent", 0) != 0) RemoveTree(root_);
}

std::string Sandbox::Path(const std::string& rel) const {
  const std::string tail = Slashes(rel);
  if (tail.empty()) return root_;
  return root_ + (tail[0] == '/' ? "" : "/") + tail;
}

std::shared_ptr<const Locations> Sandbox::MakeLocations() const {
  MakeDir("data");
  return std::make_shared<FixedLocations>(WinPath("data"), WinPath("appdata/VexoAvScan"));
}

std::u16string Sandbox::WinPath(const std::string& rel) const {
  std::u16string path = ToUtf16(Path(rel));
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

void Sandbox::WriteFile(const std::string& rel, const std::string& bytes) const {
  const std::string path = Path(rel);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

std::string Sandbox::ReadFile(const std::string& rel) const {
  std::ifstream in(Path(rel), std::ios::binary);
  if (!in) return std::string();
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Sandbox::Exists(const std::string& rel) const {
  struct stat st;
  return ::lstat(Path(rel).c_str(), &st) == 0;
}

void Sandbox::MakeDir(const std::string& rel) const {
  if (!MakeDirectories(Path(rel))) ADD_FAILURE() << "cannot create folder " << Path(rel);
}

}  // namespace Test
}  // namespace UQ
