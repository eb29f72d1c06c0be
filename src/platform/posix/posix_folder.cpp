// Folder over an O_PATH descriptor of the folder.
//
// O_PATH asks for no right on the folder itself (only search permission on
// the way to it, as opening a file there needs), yet serves as the folder
// of every *at call: the files are opened (posix_file.cpp), renamed and
// deleted relative to it, so a folder whose path is renamed or replaced
// after the open is still the one used.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>

#include "platform/faultinjection.h"
#include "platform/pathcomponent.h"
#include "platform/platform.h"
#include "platform/posix/posix_fs_internal.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {

using namespace Posix;

namespace {

// What a call on the file `name` of a held folder checks first: the folder
// is open, the name is one component, the fault switch lets the call
// (`point`, at `path`) through; then the name in the system's form.
Status NameInFolder(bool open, const std::u16string& name, FaultPoint point, const std::u16string& path,
                    const char16_t* step, std::string* posixName) {
  if (!open) return ErrorStatus(step, kErrorInvalidHandle);
  if (!IsSingleComponent(name)) return ErrorStatus(step, kErrorInvalidName);
  if (FaultInjection::ShouldFail(point, path)) return ErrorStatus(step, kErrorAccessDenied);
  try {
    *posixName = Utf16ToUtf8(name);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(step, kErrorNotEnoughMemory);
  }
  return Status::Ok();
}

}  // namespace

Folder::~Folder() { Close(); }

void Folder::Close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
  path_.clear();
}

Status Folder::Open(const std::u16string& path) {
  static constexpr char16_t kStep[] = u"open the folder";
  Close();
  std::u16string kept;
  std::string posixPath;
  try {
    kept = path.substr(0, path.find(u'\0'));
    while (kept.size() > 1 && (kept.back() == u'\\' || kept.back() == u'/')) kept.pop_back();
    posixPath = ToPosixPath(kept);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kStep, kErrorNotEnoughMemory);
  }
  if (posixPath.empty()) return ErrorStatus(kStep, kErrorPathNotFound);
  const int fd =
      RetryOnInterrupt([&] { return ::open(posixPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return ErrnoStatus(kStep, errno);  // ENOTDIR: path not found, as for a file in it
  path_ = std::move(kept);
  handle_ = fd;
  return Status::Ok();
}

Status Folder::ReplaceAtomically(const std::u16string& from, const std::u16string& to) const {
  static constexpr char16_t kStep[] = u"replace the file";
  if (!IsOpen()) return ErrorStatus(kStep, kErrorInvalidHandle);
  if (!IsSingleComponent(from) || !IsSingleComponent(to)) return ErrorStatus(kStep, kErrorInvalidName);
  if (FaultInjection::ShouldFail(FaultPoint::kMove, PathOf(from), PathOf(to)))
    return ErrorStatus(kStep, kErrorAccessDenied);
  std::string posixFrom;
  std::string posixTo;
  try {
    posixFrom = Utf16ToUtf8(from);
    posixTo = Utf16ToUtf8(to);
  } catch (const std::bad_alloc&) {
    return ErrorStatus(kStep, kErrorNotEnoughMemory);
  }
  const int at = static_cast<int>(handle_);
  struct stat st;
  if (::fstatat(at, posixFrom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoStatus(kStep, errno);
  if (S_ISDIR(st.st_mode)) return ErrorStatus(kStep, kErrorAccessDenied);
  // As ReplaceFileAtomic: a folder is refused (renameat would replace an
  // empty one), one that appears after this check fails the rename; the
  // mode of the file replaced does not matter to rename(2).
  if (::fstatat(at, posixTo.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return ErrorStatus(kStep, kErrorAccessDenied);
  if (::renameat(at, posixFrom.c_str(), at, posixTo.c_str()) != 0) return ErrnoStatus(kStep, errno);
  return Status::Ok();
}

Status Folder::RemoveFileNamed(const std::u16string& name) const {
  static constexpr char16_t kStep[] = u"delete the file";
  std::string posixName;
  const Status named = NameInFolder(IsOpen(), name, FaultPoint::kDelete, PathOf(name), kStep, &posixName);
  if (!named.ok()) return named;
  // unlinkat without AT_REMOVEDIR refuses a folder (EISDIR: access denied)
  // and removes a link itself; the file's mode does not matter to it.
  if (::unlinkat(static_cast<int>(handle_), posixName.c_str(), 0) != 0) return ErrnoStatus(kStep, errno);
  return Status::Ok();
}

Status Folder::QueryAttributesOf(const std::u16string& name, uint32_t* attributes) const {
  static constexpr char16_t kStep[] = u"query the attributes";
  *attributes = 0;
  std::string posixName;
  const Status named =
      NameInFolder(IsOpen(), name, FaultPoint::kQueryAttributes, PathOf(name), kStep, &posixName);
  if (!named.ok()) return named;
  struct stat st;
  if (::fstatat(static_cast<int>(handle_), posixName.c_str(), &st, 0) != 0) return ErrnoStatus(kStep, errno);
  *attributes = AttributesFromMode(st.st_mode);
  return Status::Ok();
}

Status Folder::Sync() const {
  static constexpr char16_t kStep[] = u"sync the folder";
  if (!IsOpen()) return ErrorStatus(kStep, kErrorInvalidHandle);
  if (FaultInjection::ShouldFail(FaultPoint::kFlush, path_)) return ErrorStatus(kStep, kErrorWriteFault);
  // An O_PATH descriptor cannot be synced: the held folder is opened for
  // reading through it, as SyncDirectory opens a folder by its path.
  const int fd = RetryOnInterrupt(
      [&] { return ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return ErrnoStatus(kStep, errno);
  int result = RetryOnInterrupt([&] { return ::fsync(fd); });
  // Some file systems cannot sync a folder; their metadata is then as
  // durable as it gets.
  if (result != 0 && errno == EINVAL) result = 0;
  const int error = errno;
  ::close(fd);
  if (result != 0) return ErrnoStatus(kStep, error);
  return Status::Ok();
}

}  // namespace Platform
}  // namespace UQ
