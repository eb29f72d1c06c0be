#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "text.h"

namespace avcache {
namespace {

std::string Reason(int error) { return std::strerror(error); }

ToolError CannotRead(const std::string& path, int error) {
  return ToolError("cannot read " + path + ": " + Reason(error));
}

ToolError CannotWrite(const std::string& path, int error) {
  return ToolError("cannot write " + path + ": " + Reason(error));
}

// Closes the descriptor on every path out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false (errno set) when the close reports a failed write.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Every byte, retrying short writes and interruptions; false with errno set.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file beside `path` under a name nobody else has, created
// exclusively (O_EXCL: a link planted under that name fails the open
// instead of being written through), as mkstemp does. -1 with errno set
// when no name could be had.
int CreateBeside(const std::string& path, std::string* tmp) {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", unsigned(entropy()), counter++ & 0xFFFFu);
    *tmp = path + suffix;
    const int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Replaces the regular file `file` (or makes it) whole: a new file beside
// it, with `mode`'s permission bits when it replaces one, renamed over it.
// `shown` is the path the user named, for messages.
void ReplaceRegular(const std::string& shown, const std::string& file, const mode_t* mode,
                    const std::string& bytes) {
  std::string tmp;
  Descriptor out(CreateBeside(file, &tmp));
  if (out.get() < 0) throw CannotWrite(shown, errno);
  bool ok = (mode == nullptr || ::fchmod(out.get(), *mode & 0777) == 0) && WriteAll(out.get(), bytes);
  int error = errno;
  if (!out.Close() && ok) ok = false, error = errno;
  if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    throw CannotWrite(shown, error);
  }
}

// Writes into what is there (a device, FIFO or socket), which is never
// replaced. A FIFO's open waits for its reader, as a shell redirection does.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  Descriptor out(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (out.get() < 0) throw CannotWrite(path, errno);
  struct stat opened;
  if (::fstat(out.get(), &opened) != 0) throw CannotWrite(path, errno);
  // Replaced by a regular file since it was looked at: writing now would
  // leave its old tail behind.
  if (S_ISREG(opened.st_mode)) throw ToolError("cannot write " + path + ": it changed while being opened");
  if (!WriteAll(out.get(), bytes) || !out.Close()) throw CannotWrite(path, errno);
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw CannotRead(path, errno);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CannotRead(path, errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

void RequireReadable(const std::string& path) {
  // Without blocking: a FIFO is the library reader's to refuse.
  Descriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) throw CannotRead(path, errno);
  struct stat opened;
  if (::fstat(in.get(), &opened) != 0) throw CannotRead(path, errno);
  if (S_ISDIR(opened.st_mode)) throw CannotRead(path, EISDIR);
}

bool IsStandardOutput(const std::string& path) { return path == "-"; }

std::ostream& ReportStream(const std::string& output) {
  return IsStandardOutput(output) ? std::cerr : std::cout;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (IsStandardOutput(path)) {
    std::cout.flush();
    if (!WriteAll(STDOUT_FILENO, bytes)) throw ToolError("cannot write to standard output: " + Reason(errno));
    return;
  }
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) throw CannotWrite(path, errno);
    ReplaceRegular(path, path, nullptr, bytes);
    return;
  }
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) {
    if (S_ISLNK(named.st_mode) && errno == ENOENT)
      throw ToolError("cannot write " + path + ": it is a link whose target is missing");
    throw CannotWrite(path, errno);
  }
  if (!S_ISREG(target.st_mode)) {
    WriteInPlace(path, bytes);
    return;
  }
  if (!S_ISLNK(named.st_mode)) {
    ReplaceRegular(path, path, &target.st_mode, bytes);
    return;
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) throw CannotWrite(path, errno);
  ReplaceRegular(path, resolved, &target.st_mode, bytes);
}

TemporaryFile::TemporaryFile(const std::string& stem, const std::string& bytes) {
  const char* folder = ::getenv("TMPDIR");
  path_ = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/" + stem + "-XXXXXX";
  Descriptor out(::mkostemp(&path_[0], O_CLOEXEC));
  if (out.get() < 0) throw ToolError("cannot make a temporary file in " + path_ + ": " + Reason(errno));
  if (!WriteAll(out.get(), bytes) || !out.Close()) {
    const int error = errno;
    ::unlink(path_.c_str());
    throw ToolError("cannot write the temporary file " + path_ + ": " + Reason(error));
  }
}

TemporaryFile::~TemporaryFile() { ::unlink(path_.c_str()); }

}  // namespace avcache
