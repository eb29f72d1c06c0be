// FindFirstEntry: FindFirstFileW + FindClose over opendir/readdir.
//
// Wildcards ("*" any run, "?" one code unit) are allowed in the last
// component only, matched without regard to ASCII case as Windows matches
// names; "*.*" matches every name. Like FindFirstFileW, "." and ".." are
// entries of a folder too. A pattern without wildcards names one entry. A
// pattern in long form ("\\?\" first) is the same pattern without it.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_fs_internal.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

bool HasWildcard(const std::u16string& text) { return text.find_first_of(u"*?") != std::u16string::npos; }

bool SameLetter(char16_t a, char16_t b) { return ToLowerC(a) == ToLowerC(b); }

// Iterative glob match with one backtrack point (the last "*").
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
  size_t p = 0, n = 0, starP = std::u16string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool Describe(const std::string& posixPath, std::u16string name, FindData* found) {
  struct stat st;
  if (::stat(posixPath.c_str(), &st) != 0 && ::lstat(posixPath.c_str(), &st) != 0) return false;
  found->name = std::move(name);
  found->attributes = AttributesFromMode(st.st_mode);
  found->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace
}  // namespace Posix

using namespace Posix;

Status FindFirstEntry(const std::u16string& pattern, FindData* found) {
  if (found == nullptr) return ErrorStatus(u"find the entry", kErrorInvalidParameter);
  try {
    std::u16string text = pattern.substr(0, pattern.find(u'\0'));
    // The "?" of a long-form prefix is no wildcard: the prefix goes before
    // the folder part is checked (the conversion to a POSIX path drops it too).
    if (text.compare(0, 4, u"\\\\?\\") == 0) text.erase(0, 4);
    const size_t cut = text.find_last_of(u"\\/");
    const std::u16string folder = cut == std::u16string::npos ? std::u16string() : text.substr(0, cut + 1);
    std::u16string last = cut == std::u16string::npos ? text : text.substr(cut + 1);
    if (last.empty()) return ErrorStatus(u"find the entry", kErrorFileNotFound);
    if (HasWildcard(folder)) return ErrorStatus(u"find the entry", kErrorInvalidName);

    if (!HasWildcard(last)) {
      const std::string posixPath = ToPosixPath(text);
      if (!Describe(posixPath, last, found)) return ErrnoStatus(u"find the entry", errno);
      return Status::Ok();
    }

    if (last == u"*.*") last.assign(1, u'*');
    std::string posixFolder = folder.empty() ? std::string(".") : ToPosixPath(folder);
    if (posixFolder.empty()) return ErrorStatus(u"find the entry", kErrorPathNotFound);
    // Closed on every way out, running out of memory in the loop included.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(posixFolder.c_str()), &::closedir);
    if (dir == nullptr)
      return errno == ENOENT ? ErrorStatus(u"find the entry", kErrorPathNotFound)
                             : ErrnoStatus(u"find the entry", errno);
    if (posixFolder.back() != '/') posixFolder.push_back('/');
    bool ok = false;
    while (!ok) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) break;
      std::u16string name = Utf8ToUtf16(entry->d_name);
      if (WildcardMatch(last, name)) ok = Describe(posixFolder + entry->d_name, std::move(name), found);
    }
    return ok ? Status::Ok() : ErrorStatus(u"find the entry", kErrorFileNotFound);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"find the entry", kErrorNotEnoughMemory);
  }
}

}  // namespace Platform
}  // namespace UQ
