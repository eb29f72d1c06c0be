/*
 * Checks the File class against real files in a sandbox: opening in each creation mode, reading,
 * writing, seeking, and the errors that come back. The fixture turns short relative names into
 * Windows paths for the platform calls, while the sandbox prepares files beforehand and reads them
 * back afterwards, as a second view of the result. Refusals are tested for their side effects as
 * well as their codes, because a refused open must not empty or create a file. A File must be open
 * before it is read, written or seeked; otherwise the calls fail rather than crash.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/environment.h"
#include "support/sandbox.h"

namespace UQ {
namespace Platform {
namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorFileExists = 80;

class FileTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  UQ::Test::Sandbox sandbox_;
};

// A failed call's Status is built where the call failed: the system's code,
// the kind the callers tell apart (not found for a missing file or path, an
// I/O error otherwise) and a step, so that a caller that passes it on as it
// is still names what failed.
TEST_F(FileTest, FailedCalls_CarryTheSystemsCodeAndItsKind) {
  sandbox_.MakeDir("dir");
  File file;
  FileLock lock;
  std::u16string value;
  // The calls run right here, from top to bottom, while the array is filled. Both opens have to
  // fail, because the later read expects the same File to be still closed.
  const struct {
    const char* what;
    Status status;
    uint32_t osError;
    Status::Code code;
  } cases[] = {
      {"missing file", file.Open(Win("missing"), kAccessRead, kShareRead, kOpenExisting), kErrorFileNotFound,
       Status::Code::kNotFound},
      {"missing folder", MakeDirectory(Win("missing/below")), 3, Status::Code::kNotFound},
      {"folder opened as a file", file.Open(Win("dir"), kAccessRead, kShareRead, kOpenExisting),
       kErrorAccessDenied, Status::Code::kFailed},
      {"lock not open", lock.Lock(0), 6, Status::Code::kFailed},
      {"read without a file", file.Read(nullptr, 0, nullptr), 6, Status::Code::kFailed},
      {"variable not set", EnvironmentVariable(u"UQ_NEVER_SET_ANYWHERE", &value), 203,
       Status::Code::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.osError(), c.osError);
    EXPECT_EQ(c.status.code(), c.code);
    // A null step has to stop the test, since the next line builds a string from it.
    ASSERT_NE(c.status.step(), nullptr);
    EXPECT_FALSE(std::u16string(c.status.step()).empty());
  }
}

TEST_F(FileTest, Open_FollowsCreationDisposition) {
  // Each row is one creation mode with the file present or absent. An empty contentAfter means the
  // file is there with nothing in it: kCreateAlways over "old" gives "", whereas kOpenAlways keeps
  // "old".
  const struct {
    uint32_t creation;
    bool exists;
    bool opens;
    uint32_t error;
    std::string contentAfter;  // "-" when no file should be there
  } cases[] = {
      {kCreateNew, false, true, 0, ""},
      {kCreateNew, true, false, kErrorFileExists, "old"},
      {kCreateAlways, false, true, 0, ""},
      {kCreateAlways, true, true, 0, ""},
      {kOpenExisting, false, false, kErrorFileNotFound, "-"},
      {kOpenExisting, true, true, 0, "old"},
      {kOpenAlways, false, true, 0, ""},
      {kOpenAlways, true, true, 0, "old"},
      {kTruncateExisting, false, false, kErrorFileNotFound, "-"},
      {kTruncateExisting, true, true, 0, ""},
  };
  int n = 0;
  for (const auto& tc : cases) {
    // Each row gets a name of its own, so no row finds a file left by another.
    const std::string rel = "f" + std::to_string(n++);
    if (tc.exists) sandbox_.WriteFile(rel, "old");
    File file;
    // Write access is asked for in every row because truncating needs it.
    const Status opened = file.Open(Win(rel), kAccessRead | kAccessWrite, kShareRead, tc.creation);
    EXPECT_EQ(opened.ok(), tc.opens) << "creation " << tc.creation << " exists " << tc.exists;
    EXPECT_EQ(file.IsOpen(), tc.opens);
    // Only refused opens have their code compared; the zeros in the rows that open are
    // placeholders.
    if (!tc.opens) {
      EXPECT_EQ(opened.osError(), tc.error) << "creation " << tc.creation;
    }
    // Closed before the content is read back, so that the open handle can't get in the way. Rows
    // whose open was refused come through here too.
    file.Close();
    EXPECT_EQ(sandbox_.Exists(rel) ? sandbox_.ReadFile(rel) : "-", tc.contentAfter)
        << "creation " << tc.creation;
  }
}

TEST_F(FileTest, WriteSeekRead_RoundTripsAndReportsSize) {
  File file;
  ASSERT_TRUE(file.Open(Win("data.bin"), kAccessRead | kAccessWrite, 0, kCreateAlways).ok());
  std::string payload(100000, '\0');
  // Multiplying by 7 and cutting to one byte runs through all 256 values before repeating, so zero
  // bytes and line-end bytes are covered and any text translation would show.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
  uint32_t done = 0;
  ASSERT_TRUE(file.Write(payload.data(), uint32_t(payload.size()), &done).ok());
  EXPECT_EQ(done, payload.size());
  uint64_t size = 0;
  ASSERT_TRUE(file.GetSize(&size).ok());
  EXPECT_EQ(size, payload.size());

  uint64_t position = 0;
  // Ten bytes before the end of 100000 is position 99990, counted from the start.
  ASSERT_TRUE(file.Seek(-10, kSeekEnd, &position).ok());
  EXPECT_EQ(position, payload.size() - 10);
  ASSERT_TRUE(file.Seek(0, kSeekBegin, &position).ok());
  // Five bytes more than the file holds: the read must succeed with a short count, not fail for
  // want of data.
  std::string back(payload.size() + 5, '\0');
  ASSERT_TRUE(file.Read(&back[0], uint32_t(back.size()), &done).ok());
  EXPECT_EQ(done, payload.size());
  back.resize(done);
  EXPECT_EQ(back, payload);
  ASSERT_TRUE(file.Read(&back[0], 1, &done).ok());  // end of file is success with 0 bytes
  EXPECT_EQ(done, 0u);
  // The new position is optional, so null is passed where it isn't wanted.
  EXPECT_FALSE(file.Seek(-1, kSeekBegin, nullptr).ok());  // before the start
  EXPECT_TRUE(file.Flush().ok());
}

TEST_F(FileTest, Open_ReadOnlyFileForWriting_IsRefusedEvenWhenPrivileged) {
  if (UQ::Test::RunningUnderWine()) {
    // Wine keeps the read-only attribute as missing write permission bits,
    // which do not stop a process running as root (as CI does).
    GTEST_SKIP() << "Wine cannot refuse writes to a read-only file for root";
  }
  sandbox_.WriteFile("ro", "keep");
  ASSERT_TRUE(ChangeFileAttributes(Win("ro"), kFileAttributeReadOnly).ok());
  // The modes that can open an existing file. kCreateNew is left out because it would be refused
  // for the file's mere existence.
  for (uint32_t creation : {kOpenExisting, kCreateAlways, kOpenAlways, kTruncateExisting}) {
    File file;
    // The refusal has to come before any truncation, as two of these modes would otherwise empty
    // the file; the content check below depends on it.
    EXPECT_EQ(file.Open(Win("ro"), kAccessWrite, 0, creation).osError(), kErrorAccessDenied) << creation;
  }
  File reader;
  EXPECT_TRUE(reader.Open(Win("ro"), kAccessRead, kShareRead, kOpenExisting).ok());
  EXPECT_EQ(sandbox_.ReadFile("ro"), "keep");
}

TEST_F(FileTest, Open_Folder_Fails) {
  sandbox_.MakeDir("dir");
  File file;
  EXPECT_FALSE(file.Open(Win("dir"), kAccessRead, kShareRead, kOpenExisting).ok());
  // A failed open leaves the object closed, so callers may test IsOpen instead of keeping the
  // status.
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, ClosedOrMovedFromFile_FailsEveryCall) {
  File file;
  ASSERT_TRUE(file.Open(Win("a"), kAccessWrite, 0, kCreateAlways).ok());
  // Moving hands the open handle over: from here on "moved" is the one that can write, and "file"
  // acts as if closed.
  File moved(std::move(file));
  EXPECT_TRUE(moved.IsOpen());
  char byte = 'x';
  // Starts at 7 so that the zero expected below proves the failed write set it.
  uint32_t done = 7;
  uint64_t size = 0;
  EXPECT_FALSE(
      file.Write(&byte, 1, &done).ok());  // NOLINT(bugprone-use-after-move): the moved-from state is the test
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file.Read(&byte, 1, &done).ok());
  EXPECT_FALSE(file.Seek(0, kSeekBegin, nullptr).ok());
  EXPECT_FALSE(file.GetSize(&size).ok());
  EXPECT_FALSE(file.Flush().ok());
  EXPECT_TRUE(moved.Write(&byte, 1, &done).ok());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  // A single "x" shows that only the write through the new owner reached the file.
  EXPECT_EQ(sandbox_.ReadFile("a"), "x");
}

TEST_F(FileTest, Open_InvalidCreationOrTruncateWithoutWrite_Fails) {
  sandbox_.WriteFile("a", "x");
  File file;
  // Neither 0 nor 9 is a creation mode, so the open is refused although the file exists.
  EXPECT_FALSE(file.Open(Win("a"), kAccessRead, 0, 0).ok());
  EXPECT_FALSE(file.Open(Win("a"), kAccessRead, 0, 9).ok());
  // A valid mode, but emptying a file needs write access and only reading was asked for.
  EXPECT_FALSE(file.Open(Win("a"), kAccessRead, 0, kTruncateExisting).ok());
  EXPECT_EQ(sandbox_.ReadFile("a"), "x");
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
