// File-system helpers over the platform seam: existence tests, sizes,
// attributes, folder creation, delete and move. Each system call that names a
// drive path is retried once in its long-path form when it fails.
#include <new>
#include <string>

#include "base/path.h"
#include "base/path_retry.h"
#include "platform/platform.h"

namespace UQ {
namespace {

using Platform::kFileAttributeDirectory;

// Attribute bits that SetFileAttributes cannot change: directory, device,
// sparse, reparse point, compressed, encrypted.
constexpr uint32_t kUnsettableAttributes = 0x4E50u;
// Flags of the first move: replace existing, copy allowed, write through.
constexpr uint32_t kMoveFlags =
    Platform::kMoveReplaceExisting | Platform::kMoveCopyAllowed | Platform::kMoveWriteThrough;
// Highest n tried for a set-aside name "name(n).ext".
constexpr uint32_t kMaxSetAsideIndex = 0x100000;

bool EndsWithSeparator(const std::u16string& path) {
  return !path.empty() && (path.back() == u'\\' || path.back() == u'/');
}

bool ValidFile(uint32_t attributes) {
  return attributes != kInvalidFileAttributes && !(attributes & kFileAttributeDirectory);
}

bool Valid(uint32_t attributes) { return attributes != kInvalidFileAttributes; }

// The errors of a path the system could not take as written.
bool IsPathFormError(uint32_t error) {
  return error == Platform::kErrorFileNotFound || error == Platform::kErrorPathNotFound ||
         error == Platform::kErrorFilenameTooLong || error == Platform::kErrorInvalidName;
}

// The shared body of FileExists and ExistsAsFileOrFolder: `accept` judges the
// attributes of the unquoted path and, when they are refused and the path ends
// in separators, of the path without them.
template <typename Accept>
bool ExistsWith(const std::u16string& path, Accept accept) {
  std::u16string bare = path;
  NormalizePath(bare, kNormalizeStripQuotes);
  if (bare.empty()) return false;
  if (accept(GetFileAttributesLong(bare))) return true;
  if (bare.size() <= 2 || !EndsWithSeparator(bare)) return false;
  NormalizePath(bare, kNormalizeNoTrailingSeparator);
  return accept(GetFileAttributesLong(bare));
}

bool ExistsAsFileOrFolder(const std::u16string& path) { return ExistsWith(path, Valid); }

Status MakeDirectoryLong(const std::u16string& path) {
  return WithLongPathRetry(path, [](const std::u16string& p) { return Platform::MakeDirectory(p); })
      .WithStep(u"create a folder");
}

Status RemoveFileLong(const std::u16string& path) {
  return WithLongPathRetry(path, [](const std::u16string& p) { return Platform::RemoveFile(p); })
      .WithStep(u"delete the file");
}

// Never throws (GetLongPathForm does not): MovePath relies on it to put a
// set-aside destination back.
Status RenameLong(const std::u16string& from, const std::u16string& to) noexcept {
  const Status renamed = Platform::RenameFile(from, to);
  if (renamed.ok()) return renamed;
  const std::u16string longFrom = GetLongPathForm(from);
  const std::u16string longTo = GetLongPathForm(to);
  if (longFrom.empty() && longTo.empty()) return renamed;
  return Platform::RenameFile(longFrom.empty() ? from : longFrom, longTo.empty() ? to : longTo);
}

bool FindFirstLong(const std::u16string& pattern, Platform::FindData* found) {
  return WithLongPathRetry(pattern,
                           [found](const std::u16string& p) { return Platform::FindFirstEntry(p, found); })
      .ok();
}

// `path` with "(n)" inserted before the extension of its last component (at
// the end when that component has no "."). Empty when every n up to the
// limit is taken. Throws std::bad_alloc; MovePath catches it.
std::u16string FindSetAsideName(const std::u16string& path) {
  const size_t lastSeparator = path.find_last_of(u"\\/");
  const size_t componentStart = lastSeparator == std::u16string::npos ? 0 : lastSeparator + 1;
  size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || dot < componentStart) dot = path.size();
  const std::u16string stem = path.substr(0, dot);
  const std::u16string extension = path.substr(dot);
  for (uint32_t n = 1; n <= kMaxSetAsideIndex; ++n) {
    std::string digits = std::to_string(n);
    std::u16string candidate = stem + u"(" + std::u16string(digits.begin(), digits.end()) + u")" + extension;
    if (!Valid(GetFileAttributesLong(candidate))) return candidate;
  }
  return std::u16string();
}

}  // namespace

uint32_t GetFileAttributesLong(const std::u16string& path) {
  uint32_t attributes = kInvalidFileAttributes;
  const Status queried = WithLongPathRetry(
      path, [&attributes](const std::u16string& p) { return Platform::QueryFileAttributes(p, &attributes); });
  return queried.ok() ? attributes : kInvalidFileAttributes;
}

bool DirectoryExists(const std::u16string& path) {
  try {
    std::u16string bare = path;
    NormalizePath(bare, kNormalizeStripQuotes);
    if (bare.empty()) return false;
    const uint32_t attributes = GetFileAttributesLong(bare);
    return Valid(attributes) && (attributes & kFileAttributeDirectory);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool FileExists(const std::u16string& path) {
  try {
    return ExistsWith(path, ValidFile);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool PathExists(const std::u16string& path) {
  if (path.find_first_of(u"*?") != std::u16string::npos) {
    Platform::FindData found;
    return FindFirstLong(path, &found);
  }
  return Valid(GetFileAttributesLong(path));
}

uint64_t GetFileSize(const std::u16string& path) {
  uint64_t size = 0;
  const Status read = WithLongPathRetry(path, [&size](const std::u16string& p) {
    uint32_t attributes = 0;
    return Platform::QueryFileAttributesEx(p, &attributes, &size);
  });
  if (read.ok()) return size;
  Platform::FindData found;
  if (FindFirstLong(path, &found) && !(found.attributes & kFileAttributeDirectory)) return found.size;
  return 0;
}

Status CreateDirectories(const std::u16string& path) {
  if (path.empty()) return Status::Error(u"create a folder (empty path)");
  try {
    if (DirectoryExists(path)) return Status::Ok();
    // Fails when a parent is missing; which level cannot be made, and why, is
    // learned level by level below, so this result is not needed.
    MakeDirectoryLong(path).IgnoreError();
    if (DirectoryExists(path)) return Status::Ok();

    // Create the missing parents from the left. The first level that cannot
    // be created is the reason; the rest are tried anyway, as a later level
    // may be there already.
    Status firstFailure;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] != u'\\' && path[i] != u'/') continue;
      const std::u16string prefix = path.substr(0, i);
      if (prefix.empty() || ExistsAsFileOrFolder(prefix)) continue;
      const Status made = MakeDirectoryLong(prefix);
      if (!made.ok() && firstFailure.ok()) firstFailure = made;
    }
    if (!ExistsAsFileOrFolder(path)) {
      const Status made = MakeDirectoryLong(path);
      if (!made.ok() && firstFailure.ok()) firstFailure = made;
    }
    if (DirectoryExists(path)) return Status::Ok();
    if (!firstFailure.ok()) return firstFailure;
    return Status::Error(u"create a folder (a file is in the way)");
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"create a folder");
  }
}

Status SetFileAttributesLong(const std::u16string& path, uint32_t attributes) {
  if (attributes == kInvalidFileAttributes) {
    return Status::Error(u"set the attributes (invalid value)");
  }
  const uint32_t settable = attributes & ~kUnsettableAttributes;
  return WithLongPathRetry(
             path,
             [settable](const std::u16string& p) { return Platform::ChangeFileAttributes(p, settable); })
      .WithStep(u"set the attributes");
}

Status DeletePath(const std::u16string& path) {
  const Status removed = RemoveFileLong(path);
  if (removed.ok()) return removed;
  const uint32_t attributes = GetFileAttributesLong(path);
  if (!Valid(attributes)) return removed;
  // A read-only file cannot be deleted: clear its attributes and try again,
  // and put them back when it still cannot be deleted.
  if (!SetFileAttributesLong(path, 0).ok()) return removed;
  const Status removedAgain = RemoveFileLong(path);
  if (removedAgain.ok()) return removedAgain;
  // Best effort: the delete's failure is the answer whether or not the
  // attributes come back.
  SetFileAttributesLong(path, attributes).IgnoreError();
  return removedAgain;
}

Status MovePath(const std::u16string& from, const std::u16string& to) {
  Status moved = Platform::MoveFileWithFlags(from, to, kMoveFlags);
  if (moved.ok()) return moved;
  moved = moved.WithStep(u"move the file");
  const std::u16string longFrom = GetLongPathForm(from);
  const std::u16string longTo = GetLongPathForm(to);
  if (!longFrom.empty() || !longTo.empty()) {
    moved = Platform::MoveFileWithFlags(longFrom.empty() ? from : longFrom, longTo.empty() ? to : longTo,
                                        kMoveFlags)
                .WithStep(u"move the file");
    if (moved.ok()) return moved;
  }
  if (!Valid(GetFileAttributesLong(to))) return moved;

  // The destination exists and could not be replaced (read-only, for one):
  // set it aside under a free name, move the source in, and either delete
  // the set-aside file or, when the move fails, put it back, so that the
  // destination is never lost.
  std::u16string aside;
  try {
    aside = FindSetAsideName(to);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"find a set-aside name for the destination");
  }
  if (aside.empty()) return Status::Error(u"find a set-aside name for the destination (every name taken)");
  const Status setAside = RenameLong(to, aside);
  if (!setAside.ok()) return setAside.WithStep(u"set the destination aside");
  const Status renamed = RenameLong(from, to);
  if (renamed.ok()) {
    // The move is done; a set-aside file that cannot be deleted is only a
    // leftover, and the next move picks another name.
    DeletePath(aside).IgnoreError();
    return Status::Ok();
  }
  // Best effort: the destination is put back; the move's failure is the
  // answer either way.
  RenameLong(aside, to).IgnoreError();
  return renamed.WithStep(u"move the file in place of the set-aside destination");
}

Status ReplaceFileAtomically(const std::u16string& from, const std::u16string& to) {
  // Asked first so that the refusal says what is in the way; the replace
  // refuses a folder as well, also one that appears after this check.
  const uint32_t attributes = GetFileAttributesLong(to);
  if (Valid(attributes) && (attributes & kFileAttributeDirectory)) {
    return Status::Error(u"replace the file (a folder has its name)");
  }
  const Status replaced = Platform::ReplaceFileAtomic(from, to).WithStep(u"replace the file");
  if (replaced.ok()) return replaced;
  // The long-path form helps only a path the system could not take: a
  // replace refused for what is there (a file held open, which the Windows
  // backend has waited for already) is not tried again.
  if (!IsPathFormError(replaced.osError())) return replaced;
  const std::u16string longFrom = GetLongPathForm(from);
  const std::u16string longTo = GetLongPathForm(to);
  if (longFrom.empty() && longTo.empty()) return replaced;
  return Platform::ReplaceFileAtomic(longFrom.empty() ? from : longFrom, longTo.empty() ? to : longTo)
      .WithStep(u"replace the file");
}

}  // namespace UQ
