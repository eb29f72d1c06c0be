#include "log/logtree.h"

namespace UQ {
namespace {

constexpr uint32_t kShareReadWrite = Platform::kShareRead | Platform::kShareWrite;

}  // namespace

Status LogTree::OpenRoot(const std::u16string& path) {
  if (!root_.Open(path)) return Status::FromLastError(u"open the log root");
  return Status::Ok();
}

Status LogTree::OpenInRoot(const std::u16string& name, Platform::File* file) const {
  if (!file->OpenIn(root_, name, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting,
                    Platform::kOpenSafe)) {
    return Status::FromLastError(u"open the log configuration");
  }
  return Status::Ok();
}

Status LogTree::OpenLogFolders(const std::u16string& exeName) {
  if (!logFolder_.OpenChild(root_, u"Log", true)) return Status::FromLastError(u"open the log folder");
  if (!exeFolder_.OpenChild(logFolder_, exeName, true)) {
    return Status::FromLastError(u"open the executable's log folder");
  }
  return Status::Ok();
}

Status LogTree::OpenLogFile(const std::u16string& name, Platform::File* file) const {
  if (!file->OpenIn(exeFolder_, name, Platform::kAccessAppend, kShareReadWrite, Platform::kOpenAlways,
                    kLogFileOptions)) {
    return Status::FromLastError(u"open the log file");
  }
  return Status::Ok();
}

Status LogTree::OpenLogFileAt(const std::u16string& path, Platform::File* file) {
  if (!file->Open(path, Platform::kAccessAppend, kShareReadWrite, Platform::kOpenAlways, kLogFileOptions)) {
    return Status::FromLastError(u"open the log file");
  }
  return Status::Ok();
}

}  // namespace UQ
