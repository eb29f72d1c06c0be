// Replacing a cache file: whatever step of a save is cut short, by a kill or
// by a failure, each cache file's name holds either its old file or its new
// one; a folder in a cache file's place is refused and left alone; a folder
// sync that fails after the replace is reported as that.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/path.h"
#include "cache/cache_test_entries.h"
#include "cache/cachefile.h"
#include "cache/uqavcacheimpl.h"
#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Platform::FaultPoint;
namespace Fault = Platform::FaultInjection;
using namespace Test;

constexpr char kWhiteRel[] = "appdata/VexoAvScan/WScanCache";
constexpr char kBlackRel[] = "appdata/VexoAvScan/BScanCache";
constexpr char16_t kSaveFunction[] = u"UQ::UQAvCacheImpl::SaveCacheToFile";
// The exit code of a child ended at its chosen call.
constexpr int kKilledExitCode = 37;

// State `generation` of a small cache: every entry's values depend on it.
void FillState(UQAvCacheImpl& c, uint32_t generation) {
  for (int i = 1; i <= 40; ++i) PutWhite(c, KeyOf(i), 1 + i % 3, 3 * i + generation, 1700000000 + i);
  for (int i = 1; i <= 15; ++i) PutBlack(c, KeyOf(1000 + i), 1 + i % 3, i + generation, 1700000500 + i);
}

struct Expected {
  std::string white, black;
};
Expected ExpectedState(uint32_t generation) {
  OwnedCache c;
  FillState(c.impl, generation);
  return {DescribeWhite(c.impl), DescribeBlack(c.impl)};
}

// Saves state `generation` over whatever is there; with `readOnly`, both
// files are read-only afterwards.
void SaveState(const Sandbox& sb, uint32_t generation, bool readOnly) {
  {
    OwnedCache c;
    FillState(c.impl, generation);
    c.impl.SaveCacheToFile();
  }
  for (const char* rel : {kWhiteRel, kBlackRel}) {
    ASSERT_TRUE(sb.Exists(rel)) << rel;
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesLong(sb.WinPath(rel), Platform::kFileAttributeReadOnly).ok()) << rel;
    }
  }
}

// The child's observer: ends the process at once, as a kill would (no
// destructor, no cleanup of the save), when the call it counts down to
// begins.
void ExitAtCall(void* context, const std::u16string&) {
  if (static_cast<std::atomic<int>*>(context)->fetch_sub(1) == 0) std::_Exit(kKilledExitCode);
}

constexpr char kKillPointVariable[] = "UQ_TEST_KILL_POINT";
constexpr char kKillAtVariable[] = "UQ_TEST_KILL_AT";

// A child saves state 2 and is ended at the start of the n-th call (from 0)
// of one fault point: a file created, a write, a flush or folder sync, a
// replace. For each n until the save runs to its end, and over writable and
// read-only files of state 1, the next start finds each file old or new and
// never missing, and nothing set aside under another name.
TEST(CacheFileReplaceTest, KilledAtAnyStepOfASave_EachFileIsOldOrNewNeverMissing) {
  if (InChild()) {
    std::string point, at;
    ASSERT_TRUE(GetEnv(kKillPointVariable, &point) && GetEnv(kKillAtVariable, &at));
    OwnedCache c;
    FillState(c.impl, 2);
    static std::atomic<int> callsLeft{0};
    callsLeft = std::atoi(at.c_str());
    Fault::Observe(FaultPoint(std::atoi(point.c_str())), ExitAtCall, &callsLeft);
    c.impl.SaveCacheToFile();
    Fault::Reset();
    return;
  }
  const Expected before = ExpectedState(1), after = ExpectedState(2);
  Sandbox sb;
  const FaultPoint points[] = {FaultPoint::kOpenForWrite, FaultPoint::kWrite, FaultPoint::kFlush,
                               FaultPoint::kMove};
  for (bool readOnly : {false, true}) {
    for (FaultPoint point : points) {
      int killed = 0;
      for (int at = 0;; ++at) {
        SCOPED_TRACE(testing::Message()
                     << "read-only " << readOnly << ", point " << int(point) << ", call " << at);
        ASSERT_LT(at, 12) << "the save never ends";
        SaveState(sb, 1, readOnly);
        const ChildResult r = RunTestInChild(
            "CacheFileReplaceTest.KilledAtAnyStepOfASave_EachFileIsOldOrNewNeverMissing",
            {{kKillPointVariable, std::to_string(int(point))}, {kKillAtVariable, std::to_string(at)}});
        ASSERT_TRUE(r.exitCode == kKilledExitCode || r.exitCode == 0) << r.output;

        OwnedCache loaded;
        EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
        const std::string white = DescribeWhite(loaded.impl), black = DescribeBlack(loaded.impl);
        EXPECT_TRUE(white == before.white || white == after.white);
        EXPECT_TRUE(black == before.black || black == after.black);
        EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/WScanCache(1)"));
        EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/BScanCache(1)"));
        if (r.exitCode == 0) {
          // The save ran to its end: both files are new.
          EXPECT_EQ(white, after.white);
          EXPECT_EQ(black, after.black);
          break;
        }
        ++killed;
      }
      EXPECT_GT(killed, 0);
    }
  }
  // A temporary file a killed save left is deleted by the next one.
  SaveState(sb, 1, false);
  EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/WScanCacheTmp"));
  EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/BScanCacheTmp"));
}

// The same steps failing rather than killed, over read-only files: the file
// whose step failed keeps its old verdicts, its temporary file is gone.
TEST(CacheFileReplaceTest, FailedStepOfASaveOverReadOnlyFiles_EachFileIsOldOrNew) {
  const Expected before = ExpectedState(1), after = ExpectedState(2);
  Sandbox sb;
  const FaultPoint points[] = {FaultPoint::kOpenForWrite, FaultPoint::kWrite, FaultPoint::kFlush,
                               FaultPoint::kMove};
  for (FaultPoint point : points) {
    for (int skip = 0; skip < 6; ++skip) {
      SCOPED_TRACE(testing::Message() << "point " << int(point) << ", skip " << skip);
      SaveState(sb, 1, true);
      {
        OwnedCache c;
        FillState(c.impl, 2);
        Fault::Arm(point, skip, -1);
        c.impl.SaveCacheToFile();
        Fault::Reset();
      }
      OwnedCache loaded;
      EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
      const std::string white = DescribeWhite(loaded.impl), black = DescribeBlack(loaded.impl);
      EXPECT_TRUE(white == before.white || white == after.white);
      EXPECT_TRUE(black == before.black || black == after.black);
      EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/WScanCacheTmp"));
      EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/BScanCacheTmp"));
      EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/BScanCache(1)"));
    }
  }
}

// A folder where a cache file belongs is neither written into nor renamed
// aside: that file's save fails and says why; the other file is saved.
TEST(CacheFileReplaceTest, FolderAtACacheFilesName_ThatSaveFailsWithTheReasonAndTheFolderStays) {
  Sandbox sb;
  sb.WriteFile(std::string(kBlackRel) + "/inside", "kept");
  const Expected after = ExpectedState(2);
  {
    OwnedCache c;
    FillState(c.impl, 2);
    LogCapture log;
    c.impl.SaveCacheToFile();
    EXPECT_TRUE(log.Has(LogLevelInfo, kSaveFunction, 1035, u"save cache to file failed"));
    // The save looks at the name before it writes: a folder is no file it
    // may replace.
    EXPECT_TRUE(log.Has(LogLevelError, kSaveFunction, 1017,
                        u"cache file not replaced (this process has not read it) - " + sb.WinPath(kBlackRel) +
                            u": open the cache file (error 5)"));

    // The white file the same way, written alone.
    sb.WriteFile(std::string(kWhiteRel) + "Folder/inside", "kept");
    const Status written = WriteCacheFile(c.white(), sb.WinPath(kWhiteRel) + u"Folder", CacheFileHeader{});
    EXPECT_EQ(ToUtf8(written.ToString()), "replace the file (a folder has its name)");
  }
  EXPECT_EQ(sb.ReadFile(std::string(kBlackRel) + "/inside"), "kept");
  EXPECT_EQ(sb.ReadFile(std::string(kWhiteRel) + "Folder/inside"), "kept");
  EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/BScanCacheTmp"));
  EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/WScanCacheFolderTmp"));
  EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/BScanCache(1)"));
  OwnedCache loaded;
  loaded.impl.LoadCacheFiles().IgnoreError();  // judged by the tables it left
  EXPECT_EQ(DescribeWhite(loaded.impl), after.white);
}

// The replace has happened when the folder's sync fails: the write succeeds,
// the sync's own failure is handed back beside it, and the new file is not
// moved again.
TEST(CacheFileReplaceTest, FolderSyncFailsAfterTheReplace_ReportedAsTheSyncAndTheFileStays) {
  Sandbox sb;
  SaveState(sb, 1, false);
  OwnedCache c;
  FillState(c.impl, 2);
  Status synced;
  Fault::Reset();
  Fault::Arm(FaultPoint::kFlush, 1, 1);  // the temporary file's flush passes, the folder's sync fails
  const Status written = WriteCacheFile(c.white(), sb.WinPath(kWhiteRel), CacheFileHeader{}, &synced);
  EXPECT_EQ(Fault::CallCount(FaultPoint::kMove), 1);
  EXPECT_EQ(Fault::CallCount(FaultPoint::kFlush), 2);
  Fault::Reset();
  EXPECT_TRUE(written.ok()) << ToUtf8(written.ToString());
  EXPECT_EQ(ToUtf8(synced.ToString()), "sync the cache folder (error 29)");
  EXPECT_FALSE(sb.Exists("appdata/VexoAvScan/WScanCacheTmp"));
  OwnedCache loaded;
  EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
  EXPECT_EQ(DescribeWhite(loaded.impl), ExpectedState(2).white);

  // A sync that passes reports Ok.
  EXPECT_TRUE(WriteCacheFile(c.white(), sb.WinPath(kWhiteRel), CacheFileHeader{}, &synced).ok());
  EXPECT_TRUE(synced.ok());
}

}  // namespace
}  // namespace UQ
