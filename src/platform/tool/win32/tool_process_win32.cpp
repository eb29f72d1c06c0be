// The tool's seam on Windows: the process, its streams, the DLL and the
// places the library reads.
#include "platform/tool/win32/tool_win32_internal.h"
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "platform/tool/tool_platform.h"
#include "platform/utf8.h"

namespace avcache {
namespace os {

using win32::ErrorText;
using win32::SystemPath;
using win32::Utf8;
using win32::Wide;

namespace {

// A console shows text through its wide output; UTF-8 written to it as bytes
// would be read in the console's own code page. Whole UTF-8 sequences are
// converted at each flush; a sequence cut by the buffer's end waits for the
// rest.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    const size_t filled = static_cast<size_t>(pptr() - pbase());
    size_t whole = filled;
    // Keep back a sequence that the next bytes complete.
    for (size_t back = 1; back <= 3 && back <= filled; ++back) {
      const unsigned char c = static_cast<unsigned char>(buffer_[filled - back]);
      if ((c & 0xC0) == 0x80) continue;
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > back) whole = filled - back;
      break;
    }
    std::u16string wide;
    UQ::Platform::AppendUtf8AsUtf16(buffer_, whole, &wide);
    bool ok = true;
    for (size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
      if (!::WriteConsoleW(console_, reinterpret_cast<const wchar_t*>(wide.data() + at), ask, &written,
                           nullptr) ||
          written == 0) {
        ok = false;
        break;
      }
      at += written;
    }
    const size_t kept = filled - whole;
    for (size_t i = 0; i < kept; ++i) buffer_[i] = buffer_[whole + i];
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(kept));
    return ok ? 0 : -1;
  }

 private:
  HANDLE console_;
  char buffer_[4096];
};

HANDLE StandardHandle(Stream stream) {
  return ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool redrawsOut = false, redrawsErr = false;  // set once by SetUpStandardStreams

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(std::wstring(wide[i])));
  ::LocalFree(wide);
  return arguments;
}

void SetUpStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // The buffers live as long as the process: the streams are flushed at
  // exit, after static objects are gone.
  for (Stream stream : {Stream::kOut, Stream::kErr}) {
    const HANDLE handle = StandardHandle(stream);
    if (!IsConsole(handle)) continue;
    DWORD mode = 0;
    ::GetConsoleMode(handle, &mode);
    const bool redraws = ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    std::ostream& out = stream == Stream::kOut ? std::cout : std::cerr;
    out.flush();
    out.rdbuf(new ConsoleBuffer(handle));
    (stream == Stream::kOut ? redrawsOut : redrawsErr) = redraws;
  }
  // std::cerr writes through at once, as it does everywhere.
  std::cerr.setf(std::ios::unitbuf);
}

bool IsTerminal(Stream stream) { return IsConsole(StandardHandle(stream)); }
bool RedrawsLines(Stream stream) { return stream == Stream::kOut ? redrawsOut : redrawsErr; }

std::string ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::string() : Utf8(path.substr(0, cut));
}

const char* LibraryFileName() { return AVCACHE_LIBRARY_NAME; }

namespace {

#if defined(_WIN64)
constexpr uint16_t kOwnMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64
constexpr const char* kOwnWidth = "64-bit (x64)";
constexpr const char* kOtherFolder = "x86";
#else
constexpr uint16_t kOwnMachine = 0x014C;  // IMAGE_FILE_MACHINE_I386
constexpr const char* kOwnWidth = "32-bit (x86)";
constexpr const char* kOtherFolder = "x64";
#endif

const char* MachineName(uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "32-bit (x86)";
    case 0x8664:
      return "64-bit (x64)";
    case 0xAA64:
      return "ARM64";
    case 0x01C4:
      return "ARM";
    default:
      return nullptr;
  }
}

// Why the file at `path` cannot be this process's DLL, read from its PE
// header before the loader sees it (whose own word for the other width is
// only "not a valid Win32 application"); empty when it may be.
std::string MachineProblem(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();  // the loader names the reason
  unsigned char head[1024];
  DWORD n = 0;
  const bool read = ::ReadFile(file, head, sizeof head, &n, nullptr) != 0;
  LONG offset = 0;
  unsigned char pe[6];
  DWORD m = 0;
  bool peRead = false;
  if (read && n >= 0x40 && head[0] == 'M' && head[1] == 'Z') {
    offset = static_cast<LONG>(head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | uint32_t(head[0x3F]) << 24);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    peRead = offset > 0 && ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
             ::ReadFile(file, pe, sizeof pe, &m, nullptr) && m == sizeof pe;
  }
  ::CloseHandle(file);
  if (!peRead || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
    return "not a Windows DLL (it has no PE header)";
  const uint16_t machine = static_cast<uint16_t>(pe[4] | pe[5] << 8);
  if (machine == kOwnMachine) return std::string();
  const char* name = MachineName(machine);
  std::string what = name != nullptr ? std::string("a ") + name + " DLL" : "a DLL for another machine";
  return what + ", and this avcache is " + kOwnWidth +
         ": a process loads only DLLs of its own width; use the " +
         (machine == 0x014C || machine == 0x8664
              ? std::string("avcache.exe in the ") + kOtherFolder + " folder"
              : std::string("library built for this machine"));
}

}  // namespace

void* LoadLibraryFile(const std::string& path, std::string* error) {
  // A full path: the loader then takes exactly that file, and looks for the
  // DLL's own dependencies beside it rather than beside this program.
  const std::string full = AbsolutePath(path);
  const std::wstring system = SystemPath(full);
  const std::string problem = MachineProblem(system);
  if (!problem.empty()) {
    *error = problem;
    return nullptr;
  }
  HMODULE module = ::LoadLibraryExW(system.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD failure = ::GetLastError();
    *error = failure == ERROR_BAD_EXE_FORMAT ? std::string("not a DLL this ") + kOwnWidth +
                                                   " avcache can load (" + ErrorText(failure) + ")"
                                             : ErrorText(failure);
  }
  return module;
}

// The module's file name is the full path LoadLibraryFile gives the loader.
std::string LoadedLibraryPath(const std::string& path) { return AbsolutePath(path); }

void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

// The DLL's name carries no version.
std::string LibraryVersionOfFile(const std::string&) { return std::string(); }

namespace {

std::wstring FolderOf(UINT (*WINAPI query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = query(buffer, MAX_PATH + 1);
  return n != 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                             static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
    return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\' || path[folder.size()] == L'/';
}

}  // namespace

std::string FileSystemViewNote(const std::string& path) {
  BOOL wow64 = FALSE;
  if (!::IsWow64Process(::GetCurrentProcess(), &wow64) || !wow64) return std::string();
  const std::wstring system = FolderOf(::GetSystemDirectoryW);
  const std::wstring redirected = FolderOf(::GetSystemWow64DirectoryW);
  if (system.empty() || redirected.empty()) return std::string();
  if (path.empty()) {
    return "this is the 32-bit avcache on 64-bit Windows: what it reads in " + Utf8(system) + " comes from " +
           Utf8(redirected) +
           " (the system redirects 32-bit programs there); the x64 tool sees the 64-bit files";
  }
  const std::wstring full = Wide(AbsolutePath(path));
  if (!StartsWithFolder(full, system)) return std::string();
  return "read from " + Utf8(redirected) + Utf8(full.substr(system.size())) +
         " by this 32-bit tool: the system redirects 32-bit programs from " + Utf8(system);
}

const char* AppDataOrigin() { return "the shell's application-data folder, else APPDATA"; }
const char* DriveCOrigin() { return ""; }
const char* DataFolderMoveHint() { return "put them in the folder Data beside the DLL"; }

std::string AnsiToUtf8(const std::string& ansi) {
  if (ansi.empty() || ::GetACP() == CP_UTF8) return ansi;
  bool ascii = true;
  for (const char c : ansi) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ansi;
  const int units = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (units <= 0) return ansi;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], units) != units)
    return ansi;
  return Utf8(wide);
}

}  // namespace os
}  // namespace avcache
