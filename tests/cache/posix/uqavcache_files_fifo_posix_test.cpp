// FIFOs planted as the cache files: an ordinary open would wait for their
// other end for ever, with the cache lock held. Each is refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cache/cache_test_entries.h"
#include "cache/uqavcacheimpl.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using namespace Test;

TEST(CacheFilesFifo, FifoAsEitherCacheFileOrTemporaryFile_CallsReturn) {
  const struct {
    const char* fifo;
    bool whiteLoaded;
    bool isCacheFile;
  } cases[] = {
      {"appdata/VexoAvScan/WScanCache", false, true},
      {"appdata/VexoAvScan/BScanCache", true, true},
      {"appdata/VexoAvScan/WScanCacheTmp", true, false},
      {"appdata/VexoAvScan/BScanCacheTmp", true, false},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    {
      OwnedCache cache;
      PutWhite(cache.impl, KeyOf(1), 1, 1, 1700000000);
      PutBlack(cache.impl, KeyOf(2), 2, 1, 1700000000);
      cache.impl.SaveCacheToFile();
    }
    std::remove(sb.Path(c.fifo).c_str());
    ASSERT_EQ(::mkfifo(sb.Path(c.fifo).c_str(), 0600), 0) << c.fifo;
    OwnedCache loaded;
    // Judged by what it loaded: a FIFO in place of either file is refused.
    loaded.impl.LoadCacheFiles().IgnoreError();
    EXPECT_EQ(loaded.white().size(), c.whiteLoaded ? 1u : 0u) << c.fifo;
    LogCapture log(LogLevelInfo);
    // A FIFO temporary file is deleted and the save goes through; a FIFO
    // cache file is something this process could not read: it is left as it
    // is, with a record, and the other file is still saved.
    loaded.impl.SaveCacheToFile();
    EXPECT_EQ(
        log.Has(LogLevelInfo, u"UQ::UQAvCacheImpl::SaveCacheToFile", 1031, u"save cache to file succeed"),
        !c.isCacheFile)
        << c.fifo;
    struct stat st;
    ASSERT_EQ(::stat(sb.Path(c.fifo).c_str(), &st), c.isCacheFile ? 0 : -1) << c.fifo;
    if (c.isCacheFile) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.fifo;
    }
  }
}

}  // namespace
}  // namespace UQ
