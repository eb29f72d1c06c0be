#include "md5_file.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace avcache {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr size_t kBlockSize = 1 << 20;

}  // namespace

bool Md5OfFile(const std::string& path, uint8_t digest[16], uint64_t* bytes, std::string* error) {
  *bytes = 0;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    *error = "MD5 is not available";
    return false;
  }
  std::vector<unsigned char> block(kBlockSize);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (n > 0) {
      EVP_DigestUpdate(context.get(), block.data(), n);
      *bytes += n;
    }
    if (n < block.size()) {
      if (std::ferror(file.get())) {
        *error = std::strerror(errno != 0 ? errno : EIO);
        return false;
      }
      break;
    }
  }
  unsigned int length = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(context.get(), out, &length) != 1 || length != 16) {
    *error = "MD5 failed";
    return false;
  }
  std::memcpy(digest, out, 16);
  return true;
}

}  // namespace avcache
