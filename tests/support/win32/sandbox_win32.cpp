// The sandbox's system calls on Windows: a temporary tree, and a hold on the
// places a test cannot move (drive c: and the application-data folder).
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shlobj.h>

#include "child_process.h"
#include "sandbox.h"
#include "win32/win32_support.h"

namespace UQ {
namespace Test {
namespace {

// Every sandbox of every test program of this user waits for this lock, so
// that only one test at a time uses the fixed places.
constexpr wchar_t kHoldName[] = L"uqtest-sandbox-fixed-places";

std::string Slashes(const std::wstring& path) {
  std::string text = Utf8Of(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (text.size() > 3 && text.back() == '/') text.pop_back();
  return text;
}

std::string AppDataFolder() {
  wchar_t path[MAX_PATH];
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path))) return std::string();
  return Slashes(path);
}

// The place's VexoAvScan folder, which the library fills and the sandbox
// empties. The library holds the log folders it checked open, without
// sharing delete, until its process ends, and the previous test's program
// may still be ending: with `wait`, its folders are waited for (a bounded
// wait, so that a folder that never goes fails the test's own checks instead
// of hanging). At a sandbox's end this process may be the holder itself.
void ClearLibraryFolder(const std::string& place, bool wait) {
  if (place.empty()) return;
  const std::string folder = place + "/VexoAvScan";
  const std::wstring wide = SystemPath(folder);
  for (int attempt = 0; attempt < (wait ? 500 : 1); ++attempt) {
    RemoveTree(folder);
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    ::Sleep(10);
  }
}

}  // namespace

bool MakeDirectories(const std::string& path) {
  const std::wstring wide = SystemPath(path);
  const size_t first = wide.rfind(L"\\\\?\\", 0) == 0 ? 4 : 1;  // after the long-path prefix
  for (size_t i = first; i <= wide.size(); ++i) {
    if (i == wide.size() || wide[i] == L'\\') {
      const std::wstring prefix = wide.substr(0, i);
      if (prefix.back() == L':' || prefix.back() == L'?') continue;  // a drive or the prefix, not a folder
      if (!::CreateDirectoryW(prefix.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void RemoveTree(const std::string& path) {
  const std::wstring wide = SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);  // read-only entries cannot be deleted
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(wide.c_str());
    return;
  }
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW((wide + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
  }
  for (const std::wstring& name : names) RemoveTree(Utf8Of(wide + L"\\" + name));
  ::RemoveDirectoryW(wide.c_str());
}

bool CopyFileWithMode(const std::string& from, const std::string& to) {
  return ::CopyFileW(SystemPath(from).c_str(), SystemPath(to).c_str(), FALSE) != 0;
}

Sandbox::Sandbox() {
  std::wstring made;
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    const std::wstring name = UniqueTempName(L"uqtest-");
    if (::CreateDirectoryW(name.c_str(), nullptr)) made = name;
  }
  if (made.empty()) {
    ADD_FAILURE() << "cannot create a sandbox in the temporary folder";
    root_ = "C:/nonexistent-uqtest-sandbox";
    return;
  }
  wchar_t longName[MAX_PATH];
  const DWORD n = ::GetLongPathNameW(made.c_str(), longName, MAX_PATH);
  root_ = Slashes(n > 0 && n < MAX_PATH ? std::wstring(longName, n) : made);
  MakeDir("home");

  outside_ = {{"drive_c", "C:"}, {"appdata", AppDataFolder()}};
  if (outside_[1].second.empty()) ADD_FAILURE() << "no application-data folder";
  if (InChild()) return;  // the parent holds the places
  HANDLE hold = ::CreateMutexW(nullptr, FALSE, kHoldName);
  const DWORD waited = hold != nullptr ? ::WaitForSingleObject(hold, INFINITE) : WAIT_FAILED;
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {  // abandoned: a killed test held it
    ADD_FAILURE() << "cannot take the sandbox lock";
    if (hold != nullptr) ::CloseHandle(hold);
    return;
  }
  hold_ = reinterpret_cast<intptr_t>(hold);
  for (const auto& place : outside_) ClearLibraryFolder(place.second, true);
}

Sandbox::~Sandbox() {
  if (hold_ != 0) {
    for (const auto& place : outside_) ClearLibraryFolder(place.second, false);
    for (const std::string& created : createdOutside_) RemoveTree(created);
    HANDLE hold = reinterpret_cast<HANDLE>(hold_);
    ::ReleaseMutex(hold);
    ::CloseHandle(hold);
  }
  if (root_.rfind("C:/nonexistent", 0) != 0) RemoveTree(root_);
}

bool Sandbox::Exists(const std::string& rel) const {
  return ::GetFileAttributesW(SystemPath(Path(rel)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Sandbox::MakePrivateDir(const std::string& rel) const { MakeDir(rel); }

}  // namespace Test
}  // namespace UQ
