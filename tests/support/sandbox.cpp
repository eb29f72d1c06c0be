/*
 * Turns names relative to the sandbox into full paths, reads and writes files there, and converts
 * between UTF-8 and UTF-16. Path does the mapping that the other methods build on; the outside_
 * table redirects certain first components to places outside the tree. WriteFile and MakeDir call
 * NoteOutside before they create anything, so that the paths to delete later are on record. A
 * failed write is reported as a test failure, a failed read just gives an empty string.
 */
#include "sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace UQ {
namespace Test {
namespace {

std::string Slashes(std::string rel) {
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return rel;
}

// A path from UTF-8 text, so that a stream opens the same file on every platform.
std::filesystem::path FsPath(const std::string& path) { return std::filesystem::u8path(path); }

}  // namespace

std::string ToUtf8(const std::u16string& text) {
  if (text.empty()) return std::string();
  int n = 0;
  // The conversion runs twice: without a buffer to learn the size, then into a string of exactly
  // that size. A failure gives an empty string, as empty input does.
  if (!Platform::WideToMultiByte(Platform::kCodePageUtf8, text.data(), int(text.size()), nullptr, 0, &n)
           .ok()) {
    return std::string();
  }
  std::string out(size_t(n > 0 ? n : 0), '\0');
  int written = 0;
  if (n > 0 &&
      !Platform::WideToMultiByte(Platform::kCodePageUtf8, text.data(), int(text.size()), &out[0], n, &written)
           .ok()) {
    return std::string();
  }
  return out;
}

std::u16string ToUtf16(const std::string& text) {
  if (text.empty()) return std::u16string();
  int n = 0;
  if (!Platform::MultiByteToWide(Platform::kCodePageUtf8, text.data(), int(text.size()), nullptr, 0, &n)
           .ok()) {
    return std::u16string();
  }
  std::u16string out(size_t(n > 0 ? n : 0), u'\0');
  int written = 0;
  if (n > 0 &&
      !Platform::MultiByteToWide(Platform::kCodePageUtf8, text.data(), int(text.size()), &out[0], n, &written)
           .ok()) {
    return std::u16string();
  }
  return out;
}

std::string Sandbox::Path(const std::string& rel) const {
  const std::string tail = Slashes(rel);
  if (tail.empty()) return root_;
  // A leading slash is optional. If outside_ maps "drive_c" to "C:", then "drive_c/x/y" has the
  // entry "drive_c" and becomes "C:/x/y".
  const size_t start = tail[0] == '/' ? 1 : 0;
  const size_t slash = tail.find('/', start);
  const std::string entry =
      tail.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  for (const auto& [name, place] : outside_) {
    // The whole first component must match, so "drive_c2/x" stays inside the tree.
    if (name == entry) return slash == std::string::npos ? place : place + tail.substr(slash);
  }
  return root_ + (start == 1 ? "" : "/") + tail;
}

std::shared_ptr<const Locations> Sandbox::MakeLocations() const {
  // Only the data folder is created; the cache folder is just named.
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

void Sandbox::NoteOutside(const std::string& rel) const {
  const std::string tail = Slashes(rel);
  const size_t start = tail.empty() || tail[0] != '/' ? 0 : 1;
  const size_t slash = tail.find('/', start);
  // Without a slash, `rel` names the place itself, which must not be put on the list for deletion.
  if (slash == std::string::npos) return;
  const std::string entry = tail.substr(start, slash - start);
  const size_t end = tail.find('/', slash + 1);
  // For "appdata/a/b", slash is 7 and end is 9, so this is "a": deleting that one entry takes
  // everything below it along. "appdata/" gives an empty name, which is not noted.
  const std::string below =
      tail.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
  for (const auto& [name, place] : outside_) {
    if (name == entry && !below.empty()) createdOutside_.push_back(place + "/" + below);
  }
}

void Sandbox::WriteFile(const std::string& rel, const std::string& bytes) const {
  // Noted first, so that folders left by a write that fails halfway are on the list too.
  NoteOutside(rel);
  const std::string path = Path(rel);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirectories(path.substr(0, slash));
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  // Checked after close, because buffered bytes may reach the disk only then and a full disk would
  // otherwise go unnoticed.
  if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

std::string Sandbox::ReadFile(const std::string& rel) const {
  std::ifstream in(FsPath(Path(rel)), std::ios::binary);
  // A missing file and an empty one look the same to the caller; Exists can tell them apart.
  if (!in) return std::string();
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void Sandbox::MakeDir(const std::string& rel) const {
  NoteOutside(rel);
  if (!MakeDirectories(Path(rel))) ADD_FAILURE() << "cannot create folder " << Path(rel);
}

}  // namespace Test
}  // namespace UQ
