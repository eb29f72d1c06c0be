// Path text: joining, splitting and normalising wide-string paths. Pure string
// work; nothing here touches the file system.
#include <new>

#include "base/path.h"

namespace UQ {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A network path ("\\server\share") or a drive path with a root ("c:\x").
// "c:x" is relative to the drive's current folder and is not absolute here.
bool IsAbsolute(const std::u16string& path) {
  if (path.size() < 2) return false;
  if (path[0] == u'\\' && path[1] == u'\\') return true;
  return path[1] == u':' && path.size() >= 3 && IsSeparator(path[2]);
}

void StripTrailingSeparators(std::u16string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  path.erase(end);
}

void StripSurroundingQuotes(std::u16string& path) {
  for (char16_t quote : {u'"', u'\''}) {
    if (path.size() >= 2 && path.front() == quote && path.back() == quote) {
      path.erase(path.size() - 1);
      path.erase(0, 1);
    }
  }
}

}  // namespace

void NormalizePath(std::u16string& path, uint32_t flags) {
  // Only erasing and one append of a single unit: the append can allocate,
  // so guard it to keep the no-throw contract.
  try {
    if (flags & kNormalizeStripQuotes) StripSurroundingQuotes(path);
    if (flags & kNormalizeOneTrailingSeparator) {
      StripTrailingSeparators(path);
      if (!path.empty()) path.push_back(u'\\');
    }
    if (flags & kNormalizeNoTrailingSeparator) StripTrailingSeparators(path);
  } catch (const std::bad_alloc&) {
  }
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  try {
    std::u16string tail = name;
    NormalizePath(tail, kNormalizeStripQuotes);
    if (IsAbsolute(tail)) return tail;

    std::u16string head = folder;
    NormalizePath(head, kNormalizeStripQuotes);
    NormalizePath(head, kNormalizeOneTrailingSeparator);
    size_t skip = 0;
    while (skip < tail.size() && IsSeparator(tail[skip])) ++skip;
    tail.erase(0, skip);
    if (head.empty()) return tail;
    return head + tail;
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

std::u16string GetFileName(const std::u16string& path) {
  try {
    size_t last = path.find_last_of(u"\\/");
    if (last == std::u16string::npos) return path;
    return path.substr(last + 1);
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

std::u16string GetFolderName(const std::u16string& path) {
  try {
    const size_t last = path.find_last_of(u"\\/");
    if (last == std::u16string::npos) return std::u16string();
    return path.substr(0, last);
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

std::u16string GetLongPathForm(const std::u16string& path) {
  try {
    if (path.size() > 2 && IsAsciiLetter(path[0]) && path[1] == u':') return u"\\\\?\\" + path;
  } catch (const std::bad_alloc&) {
  }
  return std::u16string();
}

}  // namespace UQ
