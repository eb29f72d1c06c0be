// MD5 of whole files, for the scan host, through the platform's own MD5
// (platform/tool/tool_platform.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/tool/tool_platform.h"

namespace avcache {

// Hashes one file after another. Each scanning thread owns one: the digest
// method is looked up once, and the read buffer is reused for every file,
// so a file costs its open, its reads and the digest, and no allocation or
// lookup besides. Not safe for concurrent use.
class Md5Reader {
 public:
  enum class Result { kOk, kNotRegular, kUnreadable };

  // Throws ToolError when MD5 is not available.
  Md5Reader();
  Md5Reader(const Md5Reader&) = delete;
  Md5Reader& operator=(const Md5Reader&) = delete;

  // Opens `path` without blocking (a FIFO without a writer or a device
  // must not hold up the scan) and hashes it only when the open file is a
  // regular file. kOk fills `digest`; otherwise `error` says why ("not a
  // regular file (a FIFO)", "Permission denied"). `bytes` receives the
  // bytes read.
  Result Digest(const char* path, uint8_t digest[16], uint64_t* bytes, std::string* error);

 private:
  os::Md5 md5_;
  std::unique_ptr<unsigned char[]> buffer_;  // kBufferSize bytes, never cleared
};

}  // namespace avcache
