/*
 * Checks that armed faults make chosen platform calls fail, and that such failures leave the files
 * as they were. A fault is armed for one kind of call with a number of calls to let through, a
 * number to fail and, optionally, a piece of the path to match. The tests then run ordinary file
 * operations and compare their results and the call counts. Faults and counts are shared by the
 * whole process, so the fixture resets them around each test.
 */
#include "platform/faultinjection.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

class FaultInjectionTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a fault left by an earlier test out of this one, and this test's
  // faults out of later ones.
  FaultInjectionTest() { FaultInjection::Reset(); }
  ~FaultInjectionTest() override { FaultInjection::Reset(); }
  // Writes one byte to a fresh file `rel`; whether every step succeeded.
  bool WriteOnce(const std::string& rel) {
    File file;
    uint32_t done = 0;
    // A refused open ends the expression, so the write is then neither tried nor counted.
    return file.Open(sandbox_.WinPath(rel), kAccessWrite, 0, kCreateAlways).ok() &&
           file.Write("x", 1, &done).ok();
  }
  UQ::Test::Sandbox sandbox_;
};

TEST_F(FaultInjectionTest, Arm_SkipsThenFailsCountCallsThenStops) {
  // Skip 2, then fail 2: calls 1 and 2 pass, 3 and 4 fail, 5 and 6 pass again.
  FaultInjection::Arm(FaultPoint::kWrite, 2, 2);
  const bool expected[] = {true, true, false, false, true, true};
  for (bool ok : expected) EXPECT_EQ(WriteOnce("f"), ok);
  // Calls count whether they pass or fail, and opens are counted although no fault is armed for
  // them.
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kWrite), 6);
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kOpenForWrite), 6);
}

TEST_F(FaultInjectionTest, Arm_MatchesPathSubstringOnly) {
  // A count of -1 sets no limit, so both matching opens fail. "WScanCache.tmp" matches as a
  // substring; "BScanCache" does not.
  FaultInjection::Arm(FaultPoint::kOpenForWrite, 0, -1, u"WScanCache");
  EXPECT_FALSE(WriteOnce("WScanCache.tmp"));
  EXPECT_FALSE(WriteOnce("WScanCache"));
  EXPECT_TRUE(WriteOnce("BScanCache"));
  File reader;  // opening to read is no write
  EXPECT_TRUE(reader.Open(sandbox_.WinPath("BScanCache"), kAccessRead, kShareRead, kOpenExisting).ok());
  reader.Close();
  // The refused opens created nothing, so the sandbox has to supply the file to be read.
  sandbox_.WriteFile("WScanCache", "x");
  EXPECT_TRUE(reader.Open(sandbox_.WinPath("WScanCache"), kAccessRead, kShareRead, kOpenExisting).ok());
  reader.Close();  // Windows would refuse the writer below while a reader shares only reading
  FaultInjection::Reset();
  EXPECT_TRUE(WriteOnce("WScanCache"));
  // The reset also cleared the counts, which leaves only the last open.
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kOpenForWrite), 1);
}

TEST_F(FaultInjectionTest, EachPoint_FailsItsCallAndLeavesFilesAlone) {
  sandbox_.WriteFile("a", "content");
  const std::u16string a = sandbox_.WinPath("a"), b = sandbox_.WinPath("b");
  FaultInjection::Arm(FaultPoint::kMove, 0, -1, u"\\b");  // matches the destination
  EXPECT_FALSE(RenameFile(a, b).ok());
  EXPECT_FALSE(MoveFileWithFlags(a, b, kMoveReplaceExisting).ok());
  FaultInjection::Arm(FaultPoint::kDelete, 0, 1);
  EXPECT_FALSE(RemoveFile(a).ok());
  FaultInjection::Arm(FaultPoint::kCreateDirectory, 0, 1);
  EXPECT_FALSE(MakeDirectory(sandbox_.WinPath("d")).ok());
  // The two failures are shared out: one goes to the directory sync and the other to the file's
  // flush. The third flush, further down, succeeds, which makes the count of 3 at the end.
  FaultInjection::Arm(FaultPoint::kFlush, 0, 2);
  EXPECT_FALSE(SyncDirectory(sandbox_.WinPath("")).ok());
  File file;
  ASSERT_TRUE(file.Open(a, kAccessRead | kAccessWrite, 0, kOpenExisting).ok());
  EXPECT_FALSE(file.Flush().ok());
  FaultInjection::Arm(FaultPoint::kRead, 0, 1);
  char buffer[8];
  uint32_t done = 0;
  EXPECT_FALSE(file.Read(buffer, sizeof buffer, &done).ok());
  FaultInjection::Arm(FaultPoint::kReadEnd, 0, 1);  // succeeds, as at the end of the file
  EXPECT_TRUE(file.Read(buffer, sizeof buffer, &done).ok());
  EXPECT_EQ(done, 0u);
  // Neither the failed read nor the simulated end moved the position, so this read still gets the
  // whole file.
  EXPECT_TRUE(file.Read(buffer, sizeof buffer, &done).ok());
  EXPECT_EQ(std::string(buffer, done), "content");
  EXPECT_TRUE(file.Flush().ok());
  file.Close();
  // The right to delete is refused, with access denied; reading alone is not.
  FaultInjection::Arm(FaultPoint::kOpenForDelete, 0, -1);
  EXPECT_EQ(file.Open(a, kAccessRead | kAccessDelete, kShareRead, kOpenExisting).osError(),
            kErrorAccessDenied);
  EXPECT_TRUE(file.Open(a, kAccessRead, kShareRead, kOpenExisting).ok());
  file.Close();

  // Injected failures come before the real operation: the file was neither moved nor deleted, and
  // no destination or folder appeared.
  EXPECT_EQ(sandbox_.ReadFile("a"), "content");
  EXPECT_FALSE(sandbox_.Exists("b"));
  EXPECT_FALSE(sandbox_.Exists("d"));
  // Renaming and moving with flags pass through the same fault point.
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kMove), 2);
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kFlush), 3);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
