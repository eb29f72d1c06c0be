// Environment variables, their expansion, and the application-data folder.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

bool SameAsciiLetter(char a, char b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

// The value of the first variable in the environment whose name equals
// `name` ignoring ASCII case; null when there is none.
const char* FindIgnoringCase(const std::string& name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    size_t i = 0;
    while (i < name.size() && text[i] != '\0' && SameAsciiLetter(text[i], name[i])) ++i;
    if (i == name.size() && text[i] == '=') return text + i + 1;
  }
  return nullptr;
}

// The variable's value; false when it is not set (an empty value is set).
// Names match as on Windows, where they are not case-sensitive: a variable of
// exactly that name first, else one whose name differs only in ASCII case.
bool Lookup(const std::u16string& name, std::u16string* value) {
  if (name.empty() || name.find(u'=') != std::u16string::npos || name.find(u'\0') != std::u16string::npos) {
    return false;
  }
  const std::string narrow = Utf16ToUtf8(name);
  const char* text = std::getenv(narrow.c_str());
  if (text == nullptr) text = FindIgnoringCase(narrow);
  if (text == nullptr) return false;
  if (value != nullptr) *value = Utf8ToUtf16(text);
  return true;
}

// An absolute folder from a variable, without trailing "/"; empty otherwise.
std::string AbsoluteFolderFrom(const char* variable, const char* suffix) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return std::string();
  std::string folder = std::string(value) + suffix;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace
}  // namespace Posix

using namespace Posix;

Status EnvironmentVariable(const std::u16string& name, std::u16string* value) {
  try {
    if (!Lookup(name, value)) {
      return Status::NotFound(u"read the environment variable", kErrorEnvironmentVariableNotFound);
    }
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"read the environment variable", kErrorNotEnoughMemory);
  }
}

// Expands like ExpandEnvironmentStringsW: at a "%", the text up to the next
// "%" names a variable; when it is set, the reference becomes its value.
// Otherwise (unknown name, "%%", no closing "%") only the "%" itself is
// copied and the scan goes on after it, so the closing "%" of an unknown
// name may open the next reference ("%NOPE%HOME%" keeps "%NOPE" and
// expands "%HOME%").
// A value taken as a path becomes the library's form of that POSIX path.
Status ExpandEnvironmentText(const char16_t* source, char16_t* destination, uint32_t capacity,
                             uint32_t* neededUnits, ExpandedValue valueForm) {
  if (neededUnits != nullptr) *neededUnits = 0;
  if (source == nullptr || (destination == nullptr && capacity != 0) || neededUnits == nullptr) {
    return ErrorStatus(u"expand the environment text", kErrorInvalidParameter);
  }
  try {
    std::u16string input(source);
    std::u16string out;
    size_t i = 0;
    while (i < input.size()) {
      if (input[i] != u'%') {
        out.push_back(input[i++]);
        continue;
      }
      const size_t close = input.find(u'%', i + 1);
      std::u16string value;
      if (close != std::u16string::npos && close > i + 1 &&
          Lookup(input.substr(i + 1, close - i - 1), &value)) {
        out += valueForm == ExpandedValue::kAsPath ? FromPosixPath(Utf16ToUtf8(value)) : value;
        i = close + 1;
      } else {
        out.push_back(u'%');
        ++i;
      }
    }
    const uint64_t needed = uint64_t(out.size()) + 1;
    if (needed > 0xFFFFFFFFu) return ErrorStatus(u"expand the environment text", kErrorInsufficientBuffer);
    if (needed <= capacity) {
      out.copy(destination, out.size());
      destination[out.size()] = u'\0';
    }
    *neededUnits = static_cast<uint32_t>(needed);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"expand the environment text", kErrorNotEnoughMemory);
  }
}

// The per-user configuration folder stands for the roaming application-data
// folder: $XDG_CONFIG_HOME, else $HOME/.config. A relative or empty value does
// not count (as the XDG rules say). Returned in the library's form.
Status ShellAppDataFolder(std::u16string* path) {
  if (path == nullptr) return ErrorStatus(u"find the application-data folder", kErrorInvalidParameter);
  try {
    std::string folder = AbsoluteFolderFrom("XDG_CONFIG_HOME", "");
    if (folder.empty()) folder = AbsoluteFolderFrom("HOME", "/.config");
    if (folder.empty()) return ErrorStatus(u"find the application-data folder", kErrorPathNotFound);
    *path = FromPosixPath(folder);
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"find the application-data folder", kErrorNotEnoughMemory);
  }
}

}  // namespace Platform
}  // namespace UQ
