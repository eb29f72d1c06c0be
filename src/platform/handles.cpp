// The ownership of an open File and a held Folder (and so of a
// TrustedFolder, which holds one), and the paths of the files in a folder,
// shared by both backends: they differ only in how a file or folder is opened,
// checked and closed (posix/posix_folder.cpp, posix/posix_trust.cpp and the
// win32 files of the same names).
#include <new>
#include <utility>

#include "platform/platform.h"

namespace UQ {
namespace Platform {

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

std::u16string Folder::PathOf(const std::u16string& name) const {
  try {
    return path_ + u"\\" + name;
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

}  // namespace Platform
}  // namespace UQ
