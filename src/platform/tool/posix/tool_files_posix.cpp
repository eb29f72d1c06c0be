// The tool's seam on POSIX: paths, what is at them, folders and files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "platform/posix/posix_internal.h"
#include "platform/tool/tool_platform.h"

namespace avcache {
namespace os {
namespace {

// Large files are read ahead; below this size a file takes one read, and the
// hint would cost it a system call for nothing.
constexpr uint64_t kReadAheadAbove = 128 * 1024;

// The mode's file type is one value, not a set of flags, so at most one test matches and their
// order does not matter.
Kind KindOfMode(mode_t mode) {
  return S_ISDIR(mode)    ? Kind::kFolder
         : S_ISREG(mode)  ? Kind::kFile
         : S_ISFIFO(mode) ? Kind::kFifo
         : S_ISCHR(mode)  ? Kind::kCharDevice
         : S_ISBLK(mode)  ? Kind::kBlockDevice
         : S_ISSOCK(mode) ? Kind::kSocket
                          : Kind::kOther;
}

std::string NotRegular(Kind kind) { return std::string("not a regular file (") + KindText(kind) + ")"; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

const char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }

// Works on the text alone after prefixing the current folder: "/a/b/../c/" becomes "/a/c" even if
// b is a link, and the path need not exist. If the current folder cannot be had, the path is
// normalised as given. The loop stops at one character so that "/" survives.
std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Unlike AbsolutePath this resolves every link on disk, so each part of the path must exist; on
// failure `*real` is left as it was.
bool RealPath(const std::string& path, std::string* real, std::string* error) {
  std::error_code failure;
  const std::filesystem::path canonical = std::filesystem::canonical(path, failure);
  if (failure) {
    *error = failure.message();
    return false;
  }
  *real = canonical.string();
  return true;
}

// An empty TMPDIR counts as unset; otherwise files would be placed relative to an empty folder
// name.
std::string TemporaryFolder() {
  const char* folder = ::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

std::string NativePathOfLibraryPath(const std::u16string& libraryPath) {
  return UQ::Platform::Posix::ToPosixPath(libraryPath);
}

// Follows links, so a link to a file reports kFile. Only when the target cannot be found does
// lstat look at the entry itself, to tell a link with a missing target from a name that is not
// there. `*error` is set just for those two failing kinds.
Kind KindOf(const std::string& path, std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return KindOfMode(info.st_mode);
  // Kept at once, since the lstat below may overwrite errno.
  const int failure = errno;
  struct stat link;
  if (failure == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    *error = "a dangling link (its target is missing)";
    return Kind::kDanglingLink;
  }
  *error = failure == ENOENT || failure == ENOTDIR ? "no such file or folder" : std::strerror(failure);
  return Kind::kMissing;
}

Access AccessOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return Access::kMissing;
  // A folder needs read permission to be listed and search permission to reach what is in it; a
  // file needs read permission alone.
  const int wanted = S_ISDIR(info.st_mode) ? R_OK | X_OK : R_OK;
  return ::access(path.c_str(), wanted) == 0 ? Access::kReadable : Access::kNotReadable;
}

// Appends to `*entries` without clearing it, in the order the system yields them, which is not
// sorted. An entry that vanishes or cannot be examined is left out rather than failing the whole
// listing.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* error) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(folder.c_str()));
  if (!listing) {
    *error = std::strerror(errno);
    return false;
  }
  // Avoids a doubled separator: "/" gives "/name" and "/a" gives "/a/name".
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  std::string path;
  while (const dirent* e = ::readdir(listing.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    FolderEntry entry;
    entry.name = e->d_name;
    path.assign(prefix).append(entry.name);
    unsigned char type = e->d_type;
    struct stat info;
    // Some file systems do not fill in d_type, so the entry is examined itself; lstat, not stat,
    // so that a link still reaches the link branch below.
    if (type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &info) != 0) continue;  // gone meanwhile
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      entry.type = FolderEntry::Type::kFolder;
    } else if (type == DT_REG) {
      entry.type = FolderEntry::Type::kFile;
    } else if (type == DT_LNK) {
      // A link is classed by its target. A linked folder gets its own type, so a caller can tell
      // it from a real one, for instance to keep out of a cycle of links.
      if (::stat(path.c_str(), &info) != 0) {
        // These three errors mean the target cannot be reached by that name: it is missing, the
        // links loop, or a file stands where a folder is needed. Any other error, such as a denied
        // permission, says nothing about the target, so the entry is skipped.
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) continue;
        entry.type = FolderEntry::Type::kDanglingLink;
      } else {
        entry.type = S_ISREG(info.st_mode)   ? FolderEntry::Type::kFile
                     : S_ISDIR(info.st_mode) ? FolderEntry::Type::kLinkedFolder
                                             : FolderEntry::Type::kOther;
      }
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// The object can be reused: a descriptor from an earlier Open is closed first. After kNotRegular
// the new descriptor stays in handle_ until the next Open or the destructor closes it.
InputFile::Result InputFile::Open(const std::string& path, std::string* error) {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever, and O_NOCTTY keeps
  // a terminal from becoming the controlling one; both matter because the type is known only after
  // the open.
  handle_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (handle_ < 0) {
    *error = std::strerror(errno);
    return Result::kFailed;
  }
  const int fd = static_cast<int>(handle_);
  struct stat info;
  // The opened descriptor is examined, not the path, so the answer holds for the very file that
  // will be read.
  if (::fstat(fd, &info) != 0) {
    *error = std::strerror(errno);
    return Result::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = NotRegular(KindOfMode(info.st_mode));
    return Result::kNotRegular;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  // A length of 0 means up to the end of the file. The result is ignored because this is only a
  // hint.
  if (size_ > kReadAheadAbove) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Result::kOk;
}

// One successful read per call: `*done` may be less than `size`, and 0 for a nonzero `size` means
// the end of the file, so callers loop until then. Only an interrupted call is repeated.
bool InputFile::Read(void* buffer, size_t size, size_t* done, std::string* error) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) {
      *done = static_cast<size_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return false;
  }
}

// Reads until the end instead of trusting a size asked beforehand, so a file that grows meanwhile
// is still read through. A failed open leaves `*bytes` untouched; a failed read leaves the part
// read so far.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool CheckReadable(const std::string& path, std::string* error) {
  // Without blocking: a FIFO is the library reader's to refuse.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat opened;
  const bool examined = ::fstat(fd, &opened) == 0;
  // Taken before close, which may change errno; it is used only when fstat failed.
  const int failure = errno;
  ::close(fd);
  // Opening a folder read-only succeeds on POSIX and only reading it fails, so it is refused here
  // with the error a read would give.
  if (!examined || S_ISDIR(opened.st_mode)) {
    *error = std::strerror(examined ? EISDIR : failure);
    return false;
  }
  return true;
}

// Looks at the name twice: lstat for the entry itself, stat for what it leads to. False means the
// question could not be answered; a missing entry is an answer, kNothing. `*resolved` is set only
// for kLinkToRegularFile, so that a caller can act on the file behind the link instead of the
// link.
bool ExamineOutput(const std::string& path, OutputTarget* target, std::string* resolved, std::string* error) {
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) {
      *error = std::strerror(errno);
      return false;
    }
    *target = OutputTarget::kNothing;
    return true;
  }
  struct stat pointed;
  if (::stat(path.c_str(), &pointed) != 0) {
    if (S_ISLNK(named.st_mode) && errno == ENOENT) {
      *target = OutputTarget::kDanglingLink;
      return true;
    }
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(pointed.st_mode)) {
    *target = OutputTarget::kNotRegularFile;
    return true;
  }
  if (!S_ISLNK(named.st_mode)) {
    *target = OutputTarget::kRegularFile;
    return true;
  }
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  *resolved = real;
  *target = OutputTarget::kLinkToRegularFile;
  return true;
}

const char* NullDevice() { return "/dev/null"; }

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// O_EXCL makes the existence check and the creation one step, so an existing file is never opened
// or truncated, and a link in the way counts as existing. The mode 0666 is narrowed by the
// process's umask. A file still open from before is closed first.
OutputFile::Created OutputFile::CreateNew(const std::string& path, std::string* error) {
  Close(error);
  handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (handle_ >= 0) return Created::kOk;
  const int failure = errno;
  *error = std::strerror(failure);
  return failure == EEXIST ? Created::kExists : Created::kFailed;
}

// For targets that are not regular files, such as a device or a FIFO. Without O_CREAT or O_TRUNC
// nothing is created or emptied, so a regular file that took the name meanwhile is turned away
// with its content intact.
bool OutputFile::OpenExisting(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat opened;
  const bool examined = ::fstat(fd, &opened) == 0;
  if (!examined || S_ISREG(opened.st_mode)) {
    *error = examined ? "it changed while being opened" : std::strerror(errno);
    ::close(fd);
    return false;
  }
  // The earlier file is given up only now, so a refused open leaves the object as it was.
  Close(error);
  handle_ = fd;
  return true;
}

// Needs an open file. fchmod ignores the umask, so the mode is taken exactly; the mask 0777 drops
// set-user-ID, set-group-ID and sticky bits, so 04755 becomes 0755.
bool OutputFile::CopyPermissions(const std::string& from, std::string* error) {
  struct stat info;
  if (::stat(from.c_str(), &info) != 0 || ::fchmod(static_cast<int>(handle_), info.st_mode & 0777) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

// write may take fewer bytes than asked, so the rest is offered again until none is left. On
// failure an unknown part may already be in the file.
bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Close(std::string* error) {
  if (handle_ < 0) return true;
  const int fd = static_cast<int>(handle_);
  // Cleared before the close, so that a failed close is not tried again on a number the system may
  // have given to another file.
  handle_ = -1;
  if (::close(fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

// rename replaces an existing `to` in one step, so others see either the old file or the new one.
// It fails when the two lie on different file systems.
bool MoveOver(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool WriteStandardOutput(const std::string& bytes, std::string* error) {
  // The bytes below bypass both library buffers, so text already waiting in them must go out first
  // to keep its place.
  std::cout.flush();
  std::fflush(stdout);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts into words what IsTrusted and the O_NOFOLLOW open in posix_trust.cpp enforce; a change
// there must be carried over here.
const char* TrustedFolderRule() {
  return "is no link, is owned by root or by the account running it, and that nobody else may write";
}

// Does not follow a final link, so the link itself is reported. Otherwise gives the permission
// bits in octal, such as "mode 0775", where the 7 for the group shows the write permission that
// the rule refuses.
std::string FolderTrustState(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (std::filesystem::is_symlink(status)) return "a link";
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.permissions()) & 07777u);
  return std::string("mode ") + mode;
}

}  // namespace os
}  // namespace avcache
