// The tool's seam on POSIX: the process, its streams, the shared library and
// the places the library reads.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform.h"
#include "platform/tool/tool_platform.h"
#include "platform/utf8.h"

namespace avcache {
namespace os {
namespace {

// Converts to UTF-16 and back: text counts as UTF-8 only if the same bytes return.
bool IsUtf8Text(const std::string& text) {
  std::u16string wide;
  UQ::Platform::AppendUtf8AsUtf16(text.data(), text.size(), &wide);
  std::string back;
  UQ::Platform::AppendUtf16AsUtf8(wide.data(), wide.size(), &back);
  return back == text;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// POSIX streams carry bytes already, and a terminal takes UTF-8 from the locale.
void SetUpStandardStreams() {}

// Descriptor 1 is standard output, 2 standard error; each stream other than kOut is taken as the
// latter.
bool IsTerminal(Stream stream) { return ::isatty(stream == Stream::kOut ? 1 : 2) == 1; }
bool RedrawsLines(Stream stream) { return IsTerminal(stream); }

// readlink writes no terminating zero, so the string is built from the returned length. Empty when
// the link cannot be read.
std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

const char* LibraryFileName() { return AVCACHE_LIBRARY_NAME; }

void* LoadLibraryFile(const std::string& path, std::string* error) {
  // A name without "/" would be searched for on the loader's path; the user
  // meant a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW binds functions at load, so an unresolved one fails here with a message instead of at
  // its first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* reason = ::dlerror();
    *error = reason != nullptr ? reason : "unknown error";
  }
  return handle;
}

void* LibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

// Falls back to the absolute path when links cannot be resolved, so the caller has a path to show
// either way.
std::string LoadedLibraryPath(const std::string& path) {
  std::string real, error;
  return RealPath(path, &real, &error) ? real : AbsolutePath(path);
}

// Takes the version from the file name: "libx.so.1.2.3" has ".so." at 4, so the text from 8 on,
// "1.2.3", is returned. "libx.so" has none, and "libx.so.1.bak" is refused for its letters; both
// give an empty string. The path should have its links resolved, since a plain ".so" link carries
// no version.
std::string LibraryVersionOfFile(const std::string& realPath) {
  const std::string name = FileNameOf(realPath);
  const size_t so = name.find(".so.");
  if (so == std::string::npos) return std::string();
  const std::string version = name.substr(so + 4);
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return std::string();
  return version;
}

std::string FileSystemViewNote(const std::string&) { return std::string(); }

const char* AppDataOrigin() { return "from XDG_CONFIG_HOME, else HOME/.config, else APPDATA"; }
const char* DriveCOrigin() { return "drive C: is UQ_DRIVE_C"; }
const char* DataFolderMoveHint() {
  return "point UQ_DATA_DIR at a folder that holds them (cmake --install puts the samples in Data beside the "
         "library)";
}

// Converts in two calls, the first asking for the length in UTF-16 units and the second filling a
// buffer of that size. Whenever either call fails or the counts disagree, the bytes come back
// unchanged, so a name is never lost or cut short.
std::string AnsiToUtf8(const std::string& ansi) {
  // A UTF-8 locale's names, and ASCII ones, need nothing.
  if (IsUtf8Text(ansi)) return ansi;
  int units = 0;
  if (!UQ::Platform::MultiByteToWide(UQ::Platform::kCodePageAnsi, ansi.data(), static_cast<int>(ansi.size()),
                                     nullptr, 0, &units)
           .ok() ||
      units <= 0)
    return ansi;
  std::u16string wide(static_cast<size_t>(units), u'\0');
  int written = 0;
  if (!UQ::Platform::MultiByteToWide(UQ::Platform::kCodePageAnsi, ansi.data(), static_cast<int>(ansi.size()),
                                     &wide[0], units, &written)
           .ok() ||
      written != units)
    return ansi;
  return UQ::Platform::Utf16ToUtf8(wide);
}

}  // namespace os
}  // namespace avcache
