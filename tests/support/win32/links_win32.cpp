#include <windows.h>

#include "environment.h"
#include "links.h"
#include "win32/win32_support.h"

namespace UQ {
namespace Test {
namespace {

// Wine's own export: the host path of a Windows path (freed with HeapFree).
using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);

std::string UnixPathOf(const std::string& path) {
  const auto unixName = reinterpret_cast<UnixFileNameFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return std::string();
  char* name = unixName(SystemPath(path).c_str());
  if (name == nullptr) return std::string();
  std::string result = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// Runs a host program (Wine starts one given by its host path). The line is
// split into arguments by the Windows rules: arguments in double quotes.
bool RunHostProgram(const std::string& line) {
  std::wstring text = WideOf(line);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, &text[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  const std::wstring linkPath = SystemPath(link);
  if (RunningUnderWine()) {
    // CreateSymbolicLinkW is a stub there that reports success.
    const std::string unixTarget = UnixPathOf(target);
    const std::string unixLink = UnixPathOf(link);
    if (unixTarget.empty() || unixLink.empty()) return false;
    if (!RunHostProgram("/bin/ln -s \"" + unixTarget + "\" \"" + unixLink + "\"")) return false;
    // Wine does not wait for a host program to end: wait for its link.
    for (int i = 0; i < 500 && ::GetFileAttributesW(linkPath.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
      ::Sleep(10);
  } else {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(target).c_str());
    const DWORD flags = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                            ? SYMBOLIC_LINK_FLAG_DIRECTORY
                            : 0;
    if (!::CreateSymbolicLinkW(linkPath.c_str(), SystemPath(target).c_str(), flags)) return false;
  }
  return ::GetFileAttributesW(linkPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveSymbolicLink(const std::string& link) {
  const std::wstring linkPath = SystemPath(link);
  if (!RunningUnderWine()) {
    if (!::RemoveDirectoryW(linkPath.c_str())) ::DeleteFileW(linkPath.c_str());
    return;
  }
  const std::string unixLink = UnixPathOf(link);
  if (unixLink.empty() || !RunHostProgram("/bin/rm -f \"" + unixLink + "\"")) return;
  for (int i = 0; i < 500 && ::GetFileAttributesW(linkPath.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
    ::Sleep(10);
}

bool MakeFifo(const std::string&) { return false; }

bool MakeHardLink(const std::string& existing, const std::string& link) {
  return ::CreateHardLinkW(SystemPath(link).c_str(), SystemPath(existing).c_str(), nullptr) != 0;
}

}  // namespace Test
}  // namespace UQ
