// TrustedFolder's ownership, shared by both backends: they differ only in
// how a folder is opened, checked and closed (posix/posix_trust.cpp,
// win32/win32_trust.cpp).
#include <utility>

#include "platform/uqplatform.h"

namespace UQ {
namespace Platform {

TrustedFolder::~TrustedFolder() { Close(); }

TrustedFolder::TrustedFolder(TrustedFolder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

TrustedFolder& TrustedFolder::operator=(TrustedFolder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

}  // namespace Platform
}  // namespace UQ
