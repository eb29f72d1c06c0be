// Windows-form paths -> POSIX paths, at the system call.
//
// Inside the library paths keep their Windows form. Here a leading "\\?\" is
// dropped, every "\" becomes "/", and a drive prefix "X:" becomes the folder
// named by $UQ_DRIVE_X (upper-case letter), or the root when that is unset, so
// that tests can give drive C a sandbox. The reverse direction (module file
// names, the app-data folder) only turns "/" into "\": "/opt/x/lib.so" is
// "\opt\x\lib.so" in the library and maps back unchanged. A POSIX file name
// that itself contains "\" does not survive that round trip.
#include <cstdlib>
#include <new>
#include <string>

#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

namespace {

std::string ConvertPath(const std::u16string& windowsPath) {
  // A zero-terminated system call sees the path up to its first zero.
  std::u16string path = windowsPath.substr(0, windowsPath.find(u'\0'));
  if (path.compare(0, 4, u"\\\\?\\") == 0) path.erase(0, 4);

  std::string prefix;
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') {
    // "X:\rest" is rest below the drive's folder; so is "X:rest" (relative to
    // the drive's current folder on Windows, which is its root here) and the
    // bare "X:".
    const char letter = static_cast<char>(path[0] >= u'a' ? path[0] - 32 : path[0]);
    const std::string variable = std::string("UQ_DRIVE_") + letter;
    const char* drive = std::getenv(variable.c_str());
    prefix = drive != nullptr ? drive : "";
    path.erase(0, 2);
    if (path.empty() || !IsSeparator(path[0])) path.insert(path.begin(), u'/');
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  }
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  return prefix + Utf16ToUtf8(path);
}

}  // namespace

std::string ToPosixPath(const std::u16string& windowsPath) noexcept {
  // Every caller turns an empty path into its failure, so running out of
  // memory here fails the one call and cannot escape through the seam.
  try {
    return ConvertPath(windowsPath);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

std::u16string FromPosixPath(const std::string& posixPath) {
  std::u16string path = Utf8ToUtf16(posixPath);
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

std::string ParentFolder(const std::string& posixPath) {
  std::string path = posixPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace Posix
}  // namespace Platform
}  // namespace UQ
