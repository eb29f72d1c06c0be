// MD5 of whole files through OpenSSL's EVP interface, for the scan host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace avcache {

// Hashes one file after another. Each scanning thread owns one: the digest
// method is looked up once, and the context and the read buffer are reused
// for every file, so a file costs its open, its reads and the digest, and
// no allocation or lookup besides. Not safe for concurrent use.
class Md5Reader {
 public:
  enum class Result { kOk, kNotRegular, kUnreadable };

  // Throws ToolError when MD5 is not available.
  Md5Reader();
  ~Md5Reader();
  Md5Reader(const Md5Reader&) = delete;
  Md5Reader& operator=(const Md5Reader&) = delete;

  // Opens `path` without blocking (a FIFO without a writer or a device
  // must not hold up the scan) and hashes it only when the open file is a
  // regular file. kOk fills `digest`; otherwise `error` says why ("not a
  // regular file (a FIFO)", "Permission denied"). `bytes` receives the
  // bytes read.
  Result Digest(const char* path, uint8_t digest[16], uint64_t* bytes, std::string* error);

 private:
  EVP_MD* md5_ = nullptr;
  EVP_MD_CTX* context_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;  // kBufferSize bytes, never cleared
};

// "not a regular file (a FIFO)" and the like for a `st_mode` that is no
// regular file.
std::string NotRegularText(unsigned mode);

}  // namespace avcache
