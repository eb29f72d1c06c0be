#include "log/logtree.h"

namespace UQ {
namespace {

constexpr uint32_t kShareReadWrite = Platform::kShareRead | Platform::kShareWrite;

}  // namespace

bool LogTree::OpenRoot(const std::u16string& path) { return root_.Open(path).ok(); }

bool LogTree::OpenInRoot(const std::u16string& name, Platform::File* file) const {
  return file
      ->OpenIn(root_, name, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting,
               Platform::kOpenSafe)
      .ok();
}

bool LogTree::OpenLogFolders(const std::u16string& exeName) {
  return logFolder_.OpenChild(root_, u"Log", true).ok() &&
         exeFolder_.OpenChild(logFolder_, exeName, true).ok();
}

bool LogTree::OpenLogFile(const std::u16string& name, Platform::File* file) const {
  return file
      ->OpenIn(exeFolder_, name, Platform::kAccessAppend, kShareReadWrite, Platform::kOpenAlways,
               kLogFileOptions)
      .ok();
}

bool LogTree::OpenLogFileAt(const std::u16string& path, Platform::File* file) {
  return file->Open(path, Platform::kAccessAppend, kShareReadWrite, Platform::kOpenAlways, kLogFileOptions)
      .ok();
}

}  // namespace UQ
