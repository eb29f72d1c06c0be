// MD5 on POSIX through OpenSSL's EVP interface: the method is looked up once
// per object and its context reused for every message.
#include <openssl/evp.h>

#include <cstring>

#include "platform/tool/tool_platform.h"

namespace avcache {
namespace os {

struct Md5::Impl {
  EVP_MD* md5 = nullptr;
  EVP_MD_CTX* context = nullptr;
  ~Impl() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(md5);
  }
};

Md5::Md5() {
  auto impl = std::make_unique<Impl>();
  impl->md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  impl->context = EVP_MD_CTX_new();
  if (impl->md5 != nullptr && impl->context != nullptr) impl_ = std::move(impl);
}

Md5::~Md5() = default;

bool Md5::Start() { return impl_ && EVP_DigestInit_ex2(impl_->context, impl_->md5, nullptr) == 1; }

bool Md5::Add(const void* data, size_t size) {
  return impl_ && EVP_DigestUpdate(impl_->context, data, size) == 1;
}

bool Md5::Finish(uint8_t digest[16]) {
  if (!impl_) return false;
  unsigned int length = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(impl_->context, out, &length) != 1 || length != 16) return false;
  std::memcpy(digest, out, 16);
  return true;
}

}  // namespace os
}  // namespace avcache
