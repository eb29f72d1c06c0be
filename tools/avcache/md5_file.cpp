#include "md5_file.h"

#include "text.h"

namespace avcache {
namespace {

// Large enough that a big file costs few reads, small enough to stay in a
// core's own cache between the read and the digest.
constexpr size_t kBufferSize = 128 * 1024;

}  // namespace

Md5Reader::Md5Reader() : buffer_(new unsigned char[kBufferSize]) {
  if (!md5_.ok()) throw ToolError("MD5 is not available");
}

Md5Reader::Result Md5Reader::Digest(const char* path, uint8_t digest[16], uint64_t* bytes,
                                    std::string* error) {
  *bytes = 0;
  os::InputFile file;
  switch (file.Open(path, error)) {
    case os::InputFile::Result::kOk:
      break;
    case os::InputFile::Result::kNotRegular:
      return Result::kNotRegular;
    case os::InputFile::Result::kFailed:
      return Result::kUnreadable;
  }
  if (!md5_.Start()) {
    *error = "MD5 failed";
    return Result::kUnreadable;
  }
  for (;;) {
    size_t n = 0;
    if (!file.Read(buffer_.get(), kBufferSize, &n, error)) return Result::kUnreadable;
    if (n == 0) break;
    if (!md5_.Add(buffer_.get(), n)) {
      *error = "MD5 failed";
      return Result::kUnreadable;
    }
    *bytes += n;
  }
  if (!md5_.Finish(digest)) {
    *error = "MD5 failed";
    return Result::kUnreadable;
  }
  return Result::kOk;
}

}  // namespace avcache
