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
  } cases[] = {
      {"appdata/VexoAvScan/WScanCache", false},
      {"appdata/VexoAvScan/BScanCache", true},
      {"appdata/VexoAvScan/WScanCacheTmp", true},
      {"appdata/VexoAvScan/BScanCacheTmp", true},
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
    static_cast<void>(loaded.impl.LoadCacheFiles());
    EXPECT_EQ(loaded.white().size(), c.whiteLoaded ? 1u : 0u) << c.fifo;
    LogCapture log(LogLevelInfo);
    loaded.impl.SaveCacheToFile();  // replaces a FIFO cache file, deletes a FIFO temporary file
    EXPECT_TRUE(
        log.Has(LogLevelInfo, u"UQ::UQAvCacheImpl::SaveCacheToFile", 1031, u"save cache to file succeed"))
        << c.fifo;
  }
}

}  // namespace
}  // namespace UQ
