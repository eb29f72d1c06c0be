// MD5 on Windows through the system's own provider (CNG in bcrypt.dll, a
// system DLL), so that the tool needs no DLL beside it. The algorithm
// provider is opened once per object; each message gets a fresh hash object,
// fed in pieces.
#include "platform/tool/win32/tool_win32_internal.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>

#include "platform/tool/tool_platform.h"

namespace avcache {
namespace os {

struct Md5::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  void DropHash() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    hash = nullptr;
  }
  ~Impl() {
    DropHash();
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {
bool Succeeded(NTSTATUS status) { return status >= 0; }
}  // namespace

Md5::Md5() {
  auto impl = std::make_unique<Impl>();
  if (Succeeded(::BCryptOpenAlgorithmProvider(&impl->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
    impl_ = std::move(impl);
}

Md5::~Md5() = default;

bool Md5::Start() {
  if (!impl_) return false;
  impl_->DropHash();
  // The system allocates the hash object's memory itself (Windows 7 on).
  return Succeeded(::BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0));
}

bool Md5::Add(const void* data, size_t size) {
  if (!impl_ || impl_->hash == nullptr) return false;
  // BCryptHashData takes a 32-bit length: larger pieces go in parts.
  const UCHAR* bytes = static_cast<const UCHAR*>(data);
  while (size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!Succeeded(::BCryptHashData(impl_->hash, const_cast<UCHAR*>(bytes), piece, 0))) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool Md5::Finish(uint8_t digest[16]) {
  if (!impl_ || impl_->hash == nullptr) return false;
  const bool ok = Succeeded(::BCryptFinishHash(impl_->hash, digest, 16, 0));
  impl_->DropHash();
  return ok;
}

}  // namespace os
}  // namespace avcache
