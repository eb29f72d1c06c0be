#include "md5_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text.h"

namespace avcache {
namespace {

// Large enough that a big file costs few reads, small enough to stay in a
// core's own cache between the read and the digest.
constexpr size_t kBufferSize = 128 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string NotRegularText(unsigned mode) {
  const char* kind = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "an unknown kind";
  return std::string("not a regular file (") + kind + ")";
}

Md5Reader::Md5Reader() : buffer_(new unsigned char[kBufferSize]) {
  md5_ = EVP_MD_fetch(nullptr, "MD5", nullptr);
  context_ = EVP_MD_CTX_new();
  if (md5_ == nullptr || context_ == nullptr) {
    EVP_MD_CTX_free(context_);
    EVP_MD_free(md5_);
    throw ToolError("MD5 is not available");
  }
}

Md5Reader::~Md5Reader() {
  EVP_MD_CTX_free(context_);
  EVP_MD_free(md5_);
}

Md5Reader::Result Md5Reader::Digest(const char* path, uint8_t digest[16], uint64_t* bytes,
                                    std::string* error) {
  *bytes = 0;
  const FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    *error = std::strerror(errno);
    return Result::kUnreadable;
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    *error = std::strerror(errno);
    return Result::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = NotRegularText(info.st_mode);
    return Result::kNotRegular;
  }
  // Read-ahead helps only files that take more than one read; most files
  // take one, and the call would cost them a system call for nothing.
  if (info.st_size > static_cast<off_t>(kBufferSize))
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (EVP_DigestInit_ex2(context_, md5_, nullptr) != 1) {
    *error = "MD5 failed";
    return Result::kUnreadable;
  }
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer_.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return Result::kUnreadable;
    }
    if (n == 0) break;
    EVP_DigestUpdate(context_, buffer_.get(), static_cast<size_t>(n));
    *bytes += static_cast<uint64_t>(n);
  }
  unsigned int length = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(context_, out, &length) != 1 || length != 16) {
    *error = "MD5 failed";
    return Result::kUnreadable;
  }
  std::memcpy(digest, out, 16);
  return Result::kOk;
}

}  // namespace avcache
