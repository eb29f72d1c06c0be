#include "log/logtree.h"

namespace UQ {
namespace {

constexpr uint32_t kShareReadWrite = Platform::kShareRead | Platform::kShareWrite;

}  // namespace

Status LogTree::OpenRoot(const std::u16string& path) {
  return root_.Open(path).WithStep(u"open the log root");
}

Status LogTree::OpenInRoot(const std::u16string& name, Platform::File* file) const {
  return file
      ->OpenIn(root_, name, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting,
               Platform::kOpenSafe)
      .WithStep(u"open the log configuration");
}

Status LogTree::OpenLogFolders(const std::u16string& exeName) {
  const Status log = logFolder_.OpenChild(root_, u"Log", true);
  if (!log.ok()) return log.WithStep(u"open the log folder");
  return exeFolder_.OpenChild(logFolder_, exeName, true).WithStep(u"open the executable's log folder");
}

Status LogTree::OpenLogFile(const std::u16string& name, Platform::File* file) const {
  return file
      ->OpenIn(exeFolder_, name, Platform::kAccessAppend, kShareReadWrite, Platform::kOpenAlways,
               kLogFileOptions)
      .WithStep(u"open the log file");
}

Status LogTree::OpenLogFileAt(const std::u16string& path, Platform::File* file) {
  return file->Open(path, Platform::kAccessAppend, kShareReadWrite, Platform::kOpenAlways, kLogFileOptions)
      .WithStep(u"open the log file");
}

}  // namespace UQ
