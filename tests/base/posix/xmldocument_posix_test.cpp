// Documents read from files whose size is not their length: many files
// under /sys say 4,096 bytes and deliver a few.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/xmldocument.h"
#include "platform/faultinjection.h"
#include "platform/platform.h"

namespace UQ {
namespace {

// A /sys file that holds fewer bytes than its size says, or "" when this
// machine has none of them.
std::string ShortSysFile() {
  for (const char* path : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online",
                           "/sys/kernel/osrelease"}) {
    struct stat st {};
    if (::stat(path, &st) != 0) continue;
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!content.empty() && uint64_t(st.st_size) > content.size()) return path;
  }
  return std::string();
}

// Fails a lookup with "file not found" at the start of each read, so that
// the read's outcome shows it borrows no error of an earlier failed call.
void FailALookup(void*, const std::u16string&) {
  Platform::File missing;
  EXPECT_EQ(missing
                .Open(u"\\nonexistent-folder-uq\\file", Platform::kAccessRead, Platform::kShareRead,
                      Platform::kOpenExisting)
                .osError(),
            2u);  // a kNotFound code, were it taken
}

// The read delivers what the file holds and no call fails: an I/O error
// without a system error, also right after a failed lookup left "file not
// found" as the thread's last error.
TEST(XmlDocumentPosixTest, SysFileShorterThanItsSize_IsAnIOErrorWithoutSystemError) {
  const std::string path = ShortSysFile();
  if (path.empty()) GTEST_SKIP() << "no /sys file shorter than its size here";
  std::u16string windowsForm;
  for (char c : path) windowsForm += c == '/' ? u'\\' : char16_t(c);
  for (const bool staleError : {false, true}) {
    SCOPED_TRACE(staleError ? "after a failed lookup" : "");
    Platform::FaultInjection::Observe(Platform::FaultPoint::kRead, staleError ? FailALookup : nullptr,
                                      nullptr);
    XmlDocument document;
    const Status loaded = document.LoadFile(windowsForm);
    EXPECT_EQ(loaded.code(), Status::Code::kFailed) << path;
    EXPECT_EQ(loaded.osError(), 0u) << path;
  }
  Platform::FaultInjection::Reset();
}

}  // namespace
}  // namespace UQ
