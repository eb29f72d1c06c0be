// TrustedFolder over a descriptor opened with O_NOFOLLOW | O_DIRECTORY.
//
// The checks run on the descriptor (fstat), never on the path again, and
// every child is opened relative to it (openat, mkdirat), so a folder renamed
// or replaced after its check is never the one used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>

#include "platform/faultinjection.h"
#include "platform/pathcomponent.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace UQ {
namespace Platform {
namespace Posix {
namespace {

// Root and the effective user may own a trusted folder; nobody but its
// owner may write it (a sticky bit does not help: others could still add
// entries).
bool IsTrusted(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the folder `path` relative to `at` without following a final link
// and checks it: the descriptor in `*opened`.
Status OpenCheckedFolder(int at, const std::string& path, int* opened) {
  *opened = -1;
  const int fd = RetryOnInterrupt(
      [&] { return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) {
    const int error = errno;
    // A symbolic link (ELOOP) or a file in the way (ENOTDIR) is a refused place.
    if (error == ELOOP || error == ENOTDIR)
      return ErrorStatus(u"open the trusted folder", kErrorAccessDenied);
    return ErrnoStatus(u"open the trusted folder", error);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !IsTrusted(st)) {
    ::close(fd);
    return ErrorStatus(u"open the trusted folder", kErrorAccessDenied);
  }
  *opened = fd;
  return Status::Ok();
}

}  // namespace
}  // namespace Posix

using namespace Posix;

Status TrustedFolder::Open(const std::u16string& path) {
  Close();
  try {
    std::u16string kept = path.substr(0, path.find(u'\0'));
    while (kept.size() > 1 && (kept.back() == u'\\' || kept.back() == u'/')) kept.pop_back();
    const std::string posixPath = ToPosixPath(kept);
    if (posixPath.empty()) return ErrorStatus(u"open the trusted folder", kErrorPathNotFound);
    int fd = -1;
    const Status opened = OpenCheckedFolder(AT_FDCWD, posixPath, &fd);
    if (!opened.ok()) return opened;
    folder_.path_ = std::move(kept);
    folder_.handle_ = fd;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the trusted folder", kErrorNotEnoughMemory);
  }
}

Status TrustedFolder::OpenChild(const TrustedFolder& parent, const std::u16string& name, bool create) {
  Close();
  if (!parent.IsOpen()) return ErrorStatus(u"open the trusted folder", kErrorInvalidHandle);
  if (!IsSingleComponent(name)) return ErrorStatus(u"open the trusted folder", kErrorInvalidName);
  try {
    std::u16string path = parent.path() + u"\\" + name;
    const std::string posixName = Utf16ToUtf8(name);
    const int at = static_cast<int>(parent.folder_.handle_);
    // Made for the owner alone; an existing entry of that name is checked as it is.
    if (create) {
      if (FaultInjection::ShouldFail(FaultPoint::kCreateDirectory, path))
        return ErrorStatus(u"open the trusted folder", kErrorAccessDenied);
      if (::mkdirat(at, posixName.c_str(), 0700) != 0 && errno != EEXIST)
        return ErrnoStatus(u"open the trusted folder", errno);
    }
    int fd = -1;
    const Status opened = OpenCheckedFolder(at, posixName, &fd);
    if (!opened.ok()) return opened;
    folder_.path_ = std::move(path);
    folder_.handle_ = fd;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"open the trusted folder", kErrorNotEnoughMemory);
  }
}

}  // namespace Platform
}  // namespace UQ
