#include "base/path.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"

namespace UQ {
namespace {

using Platform::FaultPoint;
using Platform::FaultInjection::Arm;
using Platform::FaultInjection::Reset;
using Test::Sandbox;
using Test::ToUtf8;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct JoinCase {
  std::u16string folder, name, joined;
};

TEST(JoinPathTest, JoinsAsTable) {
  const JoinCase cases[] = {
      {u"c:\\a\\", u"b", u"c:\\a\\b"},
      {u"c:\\a", u"\\b", u"c:\\a\\b"},
      {u"c:\\a//", u"b", u"c:\\a\\b"},
      {u"c:\\a", u"//\\b\\c", u"c:\\a\\b\\c"},
      {u"x", u"d:\\y", u"d:\\y"},
      {u"x", u"d:/y", u"d:/y"},
      {u"", u"b", u"b"},
      {u"", u"", u""},
      {u"c:\\a", u"", u"c:\\a\\"},
      {u"c:\\a", u"c:y", u"c:\\a\\c:y"},  // drive-relative counts as relative
      {u"\"c:\\my dir\\\"", u"b", u"c:\\my dir\\b"},
      {u"'c:\\q'", u"\"b\"", u"c:\\q\\b"},
      {u"c:\\a", u"\\\\server\\share", u"\\\\server\\share"},
      {u"c:\\a", u"\"\\\\server\\x\"", u"\\\\server\\x"},
      {u"\\tmp\\x", u"f.dat", u"\\tmp\\x\\f.dat"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << Narrow(c.folder) << " + " << Narrow(c.name);
  }
}

TEST(GetFileNameTest, ReturnsLastComponent) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"c:\\a\\b.txt", u"b.txt"}, {u"c:/a/b", u"b"}, {u"c:\\a/b\\c", u"c"}, {u"c:\\a\\", u""},
      {u"name", u"name"},          {u"", u""},        {u"\\", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileName(c.first), c.second) << Narrow(c.first);
}

// The cache files' folder is created and synced from this: a mixed separator
// or a bare name must not yield a wrong folder.
TEST(GetFolderNameTest, ReturnsAllBeforeLastSeparator) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"c:\\a\\b.txt", u"c:\\a"},
      {u"c:/a/b", u"c:/a"},
      {u"c:\\a/b\\c", u"c:\\a/b"},
      {u"c:\\a\\", u"c:\\a"},
      {u"name", u""},
      {u"", u""},
      {u"\\x", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFolderName(c.first), c.second) << Narrow(c.first);
}

TEST(NormalizePathTest, AppliesFlagsInOrder) {
  struct Case {
    std::u16string in;
    uint32_t flags;
    std::u16string out;
  };
  const Case cases[] = {
      {u"\"c:\\a\"", kNormalizeStripQuotes, u"c:\\a"},
      {u"\"'c:\\a'\"", kNormalizeStripQuotes, u"c:\\a"},      // double, then single
      {u"'\"c:\\a\"'", kNormalizeStripQuotes, u"\"c:\\a\""},  // single outside: only that pair
      {u"\"", kNormalizeStripQuotes, u"\""},
      {u"\"\"", kNormalizeStripQuotes, u""},
      {u"\"c:\\a", kNormalizeStripQuotes, u"\"c:\\a"},
      {u"c:\\a//\\", kNormalizeOneTrailingSeparator, u"c:\\a\\"},
      {u"c:\\a", kNormalizeOneTrailingSeparator, u"c:\\a\\"},
      {u"\\/", kNormalizeOneTrailingSeparator, u""},
      {u"", kNormalizeOneTrailingSeparator, u""},
      {u"c:\\a\\/", kNormalizeNoTrailingSeparator, u"c:\\a"},
      {u"\"c:\\a\\\\\"", kNormalizeStripQuotes | kNormalizeOneTrailingSeparator, u"c:\\a\\"},
      {u"c:\\a\\", kNormalizeOneTrailingSeparator | kNormalizeNoTrailingSeparator, u"c:\\a"},
  };
  for (const Case& c : cases) {
    std::u16string path = c.in;
    NormalizePath(path, c.flags);
    EXPECT_EQ(path, c.out) << Narrow(c.in) << " flags " << c.flags;
  }
}

TEST(GetLongPathFormTest, OnlyDrivePathsHaveOne) {
  EXPECT_EQ(GetLongPathForm(u"c:\\x"), u"\\\\?\\c:\\x");
  EXPECT_EQ(GetLongPathForm(u"Z:y"), u"\\\\?\\Z:y");
  for (const char16_t* none : {u"c:", u"1:\\x", u"\\tmp\\x", u"\\\\server\\s", u""}) {
    EXPECT_EQ(GetLongPathForm(none), u"") << Narrow(none);
  }
}

class PathFileSystemTest : public ::testing::Test {
 protected:
  void TearDown() override { Reset(); }
  Sandbox sandbox_;
};

TEST_F(PathFileSystemTest, FileAndDirectoryExistence) {
  sandbox_.WriteFile("dir/file.txt", "hello");
  const std::u16string file = sandbox_.WinPath("dir\\file.txt");
  const std::u16string dir = sandbox_.WinPath("dir");

  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(file + u"\\"));
  EXPECT_TRUE(FileExists(file + u"/\\"));
  EXPECT_TRUE(FileExists(u"\"" + file + u"\""));
  EXPECT_FALSE(FileExists(dir));
  EXPECT_FALSE(FileExists(dir + u"\\"));
  EXPECT_FALSE(FileExists(sandbox_.WinPath("dir\\missing.txt")));
  EXPECT_FALSE(FileExists(u""));

  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_TRUE(DirectoryExists(dir + u"\\"));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DirectoryExists(u""));

  EXPECT_EQ(GetFileSize(file), 5u);
  EXPECT_EQ(GetFileSize(sandbox_.WinPath("dir\\missing.txt")), 0u);
  EXPECT_EQ(GetFileAttributesLong(sandbox_.WinPath("missing")), kInvalidFileAttributes);
  EXPECT_TRUE(GetFileAttributesLong(dir) & Platform::kFileAttributeDirectory);
}

TEST_F(PathFileSystemTest, PathExists_MatchesWildcards) {
  sandbox_.WriteFile("data/a.log", "x");
  sandbox_.WriteFile("data/b.txt", "y");
  EXPECT_TRUE(PathExists(sandbox_.WinPath("data\\*.log")));
  EXPECT_TRUE(PathExists(sandbox_.WinPath("data\\?.txt")));
  EXPECT_FALSE(PathExists(sandbox_.WinPath("data\\*.dat")));
  EXPECT_FALSE(PathExists(sandbox_.WinPath("data\\??.log")));
  EXPECT_TRUE(PathExists(sandbox_.WinPath("data")));
  EXPECT_TRUE(PathExists(sandbox_.WinPath("data\\a.log")));
  EXPECT_FALSE(PathExists(sandbox_.WinPath("data\\c.log")));
}

// A drive path with wildcards in long form: what the long-path retry asks
// when the short form fails.
TEST_F(PathFileSystemTest, PathExists_LongFormPatternMatches) {
  sandbox_.WriteFile("drive_c/data/a.log", "x");
  EXPECT_TRUE(PathExists(u"c:\\data\\*.log"));
  EXPECT_TRUE(PathExists(u"\\\\?\\c:\\data\\*.log"));
  EXPECT_TRUE(PathExists(u"\\\\?\\c:\\data\\?.log"));
  EXPECT_FALSE(PathExists(u"\\\\?\\c:\\data\\*.dat"));
}

TEST_F(PathFileSystemTest, CreateDirectories_MakesEveryMissingLevel) {
  const std::u16string deep = sandbox_.WinPath("a\\b\\c");
  EXPECT_TRUE(CreateDirectories(deep).ok());
  EXPECT_TRUE(DirectoryExists(sandbox_.WinPath("a\\b")));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(CreateDirectories(deep).ok());  // already there
  EXPECT_TRUE(CreateDirectories(sandbox_.WinPath("a/x/y/")).ok());
  EXPECT_TRUE(DirectoryExists(sandbox_.WinPath("a\\x\\y")));
  EXPECT_FALSE(CreateDirectories(u"").ok());
}

TEST_F(PathFileSystemTest, CreateDirectories_FileInTheWay_Fails) {
  sandbox_.WriteFile("a", "file");
  EXPECT_FALSE(CreateDirectories(sandbox_.WinPath("a\\b\\c")).ok());
  EXPECT_FALSE(CreateDirectories(sandbox_.WinPath("a")).ok());
  EXPECT_EQ(sandbox_.ReadFile("a"), "file");
}

TEST_F(PathFileSystemTest, CreateDirectories_IntermediateFailure_ReportsFalse) {
  Arm(FaultPoint::kCreateDirectory, 0, -1, u"blocked");
  EXPECT_FALSE(CreateDirectories(sandbox_.WinPath("blocked\\inner")).ok());
  EXPECT_FALSE(sandbox_.Exists("blocked"));
}

TEST_F(PathFileSystemTest, DeletePath_RemovesReadOnlyFile) {
  sandbox_.WriteFile("ro.dat", "x");
  const std::u16string path = sandbox_.WinPath("ro.dat");
  ASSERT_TRUE(SetFileAttributesLong(path, Platform::kFileAttributeReadOnly).ok());
  ASSERT_TRUE(GetFileAttributesLong(path) & Platform::kFileAttributeReadOnly);
  EXPECT_TRUE(DeletePath(path).ok());
  EXPECT_FALSE(sandbox_.Exists("ro.dat"));
  EXPECT_FALSE(DeletePath(path).ok());
}

TEST_F(PathFileSystemTest, DeletePath_Failure_KeepsAttributes) {
  sandbox_.WriteFile("ro.dat", "x");
  const std::u16string path = sandbox_.WinPath("ro.dat");
  ASSERT_TRUE(SetFileAttributesLong(path, Platform::kFileAttributeReadOnly).ok());
  Arm(FaultPoint::kDelete, 0, -1, u"ro.dat");
  EXPECT_FALSE(DeletePath(path).ok());
  EXPECT_TRUE(sandbox_.Exists("ro.dat"));
  EXPECT_TRUE(GetFileAttributesLong(path) & Platform::kFileAttributeReadOnly);
}

TEST_F(PathFileSystemTest, SetFileAttributesLong_RefusesInvalidValue) {
  sandbox_.WriteFile("f", "x");
  EXPECT_FALSE(SetFileAttributesLong(sandbox_.WinPath("f"), kInvalidFileAttributes).ok());
  EXPECT_FALSE(SetFileAttributesLong(sandbox_.WinPath("missing"), 0).ok());
}

TEST_F(PathFileSystemTest, MovePath_ToFreeName_Moves) {
  sandbox_.WriteFile("source.dat", "new");
  EXPECT_TRUE(MovePath(sandbox_.WinPath("source.dat"), sandbox_.WinPath("dest.dat")).ok());
  EXPECT_EQ(sandbox_.ReadFile("dest.dat"), "new");
  EXPECT_FALSE(sandbox_.Exists("source.dat"));
  EXPECT_FALSE(MovePath(sandbox_.WinPath("source.dat"), sandbox_.WinPath("other.dat")).ok());
}

TEST_F(PathFileSystemTest, MovePath_OntoReadOnlyDestination_ReplacesItAndLeavesNoSetAside) {
  for (const char* dest : {"dest.dat", "dest"}) {
    sandbox_.WriteFile("source.dat", "new");
    sandbox_.WriteFile(dest, "old");
    ASSERT_TRUE(SetFileAttributesLong(sandbox_.WinPath(dest), Platform::kFileAttributeReadOnly).ok());

    EXPECT_TRUE(MovePath(sandbox_.WinPath("source.dat"), sandbox_.WinPath(dest)).ok()) << dest;
    EXPECT_EQ(sandbox_.ReadFile(dest), "new") << dest;
    EXPECT_FALSE(sandbox_.Exists("source.dat")) << dest;
    EXPECT_FALSE(sandbox_.Exists("dest(1).dat")) << dest;
    EXPECT_FALSE(sandbox_.Exists("dest(1)")) << dest;
  }
}

TEST_F(PathFileSystemTest, MovePath_SetAsideNameTaken_UsesNextOne) {
  sandbox_.WriteFile("source.dat", "new");
  sandbox_.WriteFile("dest.dat", "old");
  sandbox_.WriteFile("dest(1).dat", "keep");
  ASSERT_TRUE(SetFileAttributesLong(sandbox_.WinPath("dest.dat"), Platform::kFileAttributeReadOnly).ok());
  EXPECT_TRUE(MovePath(sandbox_.WinPath("source.dat"), sandbox_.WinPath("dest.dat")).ok());
  EXPECT_EQ(sandbox_.ReadFile("dest.dat"), "new");
  EXPECT_EQ(sandbox_.ReadFile("dest(1).dat"), "keep");
  EXPECT_FALSE(sandbox_.Exists("dest(2).dat"));
}

TEST_F(PathFileSystemTest, MovePath_FinalRenameFails_RestoresDestination) {
  for (bool readOnly : {false, true}) {
    sandbox_.WriteFile("source.dat", "new");
    sandbox_.WriteFile("dest.dat", "old");
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesLong(sandbox_.WinPath("dest.dat"), Platform::kFileAttributeReadOnly).ok());
    }
    // Every move of the source fails; setting the destination aside and
    // putting it back still work.
    Arm(FaultPoint::kMove, 0, -1, u"source.dat");

    EXPECT_FALSE(MovePath(sandbox_.WinPath("source.dat"), sandbox_.WinPath("dest.dat")).ok()) << readOnly;
    EXPECT_EQ(sandbox_.ReadFile("dest.dat"), "old") << readOnly;
    EXPECT_EQ(sandbox_.ReadFile("source.dat"), "new") << readOnly;
    EXPECT_FALSE(sandbox_.Exists("dest(1).dat")) << readOnly;
    Reset();
    ASSERT_TRUE(SetFileAttributesLong(sandbox_.WinPath("dest.dat"), 0).ok());
  }
}

// One step that swaps the name, whatever the old file's mode, and never a
// name set aside: a crash at any point finds the old file or the new one.
TEST_F(PathFileSystemTest, ReplaceFileAtomically_ReplacesReadOnlyFilesInOneStepAndLeavesAFolderAlone) {
  const struct {
    const char* destination;  // "file", "readonly", "none" or "dir"
    bool replaced;
  } cases[] = {{"file", true}, {"readonly", true}, {"none", true}, {"dir", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    const std::string kind = c.destination;
    sandbox_.WriteFile("cacheTmp", "new");
    if (kind == "file" || kind == "readonly") sandbox_.WriteFile("cache", "old");
    if (kind == "readonly") {
      ASSERT_TRUE(SetFileAttributesLong(sandbox_.WinPath("cache"), Platform::kFileAttributeReadOnly).ok());
    }
    if (kind == "dir") sandbox_.WriteFile("cache/inside", "kept");
    Platform::FaultInjection::Reset();

    const Status status = ReplaceFileAtomically(sandbox_.WinPath("cacheTmp"), sandbox_.WinPath("cache"));
    EXPECT_EQ(status.ok(), c.replaced) << ToUtf8(status.ToString());
    // One call of the system, never a rename aside and back.
    EXPECT_EQ(Platform::FaultInjection::CallCount(FaultPoint::kMove), c.replaced ? 1 : 0);
    EXPECT_FALSE(sandbox_.Exists("cache(1)"));
    if (c.replaced) {
      EXPECT_EQ(sandbox_.ReadFile("cache"), "new");
      EXPECT_FALSE(sandbox_.Exists("cacheTmp"));
      DeletePath(sandbox_.WinPath("cache")).IgnoreError();  // the next round writes it anew
    } else {
      EXPECT_EQ(ToUtf8(status.ToString()), "replace the file (a folder has its name)");
      EXPECT_EQ(sandbox_.ReadFile("cache/inside"), "kept");
      EXPECT_EQ(sandbox_.ReadFile("cacheTmp"), "new");
    }
  }
}

// A failing helper names the step that failed and carries the system's error
// of that call, so a caller can log why and tell a missing file from a
// refused one.
TEST_F(PathFileSystemTest, FailingHelpers_CarryTheStepAndTheOsError) {
  using Code = Status::Code;
  sandbox_.WriteFile("file", "x");
  sandbox_.WriteFile("source.dat", "new");
  sandbox_.WriteFile("dest.dat", "old");
  const struct {
    const char* name;
    FaultPoint armed;  // kCount: nothing armed
    const char16_t* armedPath;
    std::function<Status()> call;
    Code code;
    uint32_t osError;
    std::u16string step;
  } cases[] = {
      {"folder level refused", FaultPoint::kCreateDirectory, u"blocked",
       [&] { return CreateDirectories(sandbox_.WinPath("blocked\\inner")); }, Code::kFailed,
       Platform::kErrorAccessDenied, u"create a folder"},
      {"file in the way of a folder", FaultPoint::kCount, u"",
       [&] { return CreateDirectories(sandbox_.WinPath("file")); }, Code::kFailed, 0,
       u"create a folder (a file is in the way)"},
      {"empty folder path", FaultPoint::kCount, u"", [] { return CreateDirectories(u""); }, Code::kFailed, 0,
       u"create a folder (empty path)"},
      {"delete refused", FaultPoint::kDelete, u"file", [&] { return DeletePath(sandbox_.WinPath("file")); },
       Code::kFailed, Platform::kErrorAccessDenied, u"delete the file"},
      {"delete of a missing file", FaultPoint::kCount, u"",
       [&] { return DeletePath(sandbox_.WinPath("missing")); }, Code::kNotFound, Platform::kErrorFileNotFound,
       u"delete the file"},
      {"attributes of a missing file", FaultPoint::kCount, u"",
       [&] { return SetFileAttributesLong(sandbox_.WinPath("missing"), 0); }, Code::kNotFound,
       Platform::kErrorFileNotFound, u"set the attributes"},
      {"move to a free name refused", FaultPoint::kMove, u"source.dat",
       [&] { return MovePath(sandbox_.WinPath("source.dat"), sandbox_.WinPath("free.dat")); }, Code::kFailed,
       Platform::kErrorAccessDenied, u"move the file"},
      {"move of a missing file", FaultPoint::kCount, u"",
       [&] { return MovePath(sandbox_.WinPath("missing"), sandbox_.WinPath("free.dat")); }, Code::kNotFound,
       Platform::kErrorFileNotFound, u"move the file"},
      {"move onto a set-aside destination refused", FaultPoint::kMove, u"source.dat",
       [&] { return MovePath(sandbox_.WinPath("source.dat"), sandbox_.WinPath("dest.dat")); }, Code::kFailed,
       Platform::kErrorAccessDenied, u"move the file in place of the set-aside destination"},
      {"replace refused", FaultPoint::kMove, u"source.dat",
       [&] { return ReplaceFileAtomically(sandbox_.WinPath("source.dat"), sandbox_.WinPath("dest.dat")); },
       Code::kFailed, Platform::kErrorAccessDenied, u"replace the file"},
      {"replace of a missing file", FaultPoint::kCount, u"",
       [&] { return ReplaceFileAtomically(sandbox_.WinPath("missing"), sandbox_.WinPath("dest.dat")); },
       Code::kNotFound, Platform::kErrorFileNotFound, u"replace the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.armed != FaultPoint::kCount) Arm(c.armed, 0, -1, c.armedPath);
    const Status status = c.call();
    Reset();
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.osError(), c.osError);
    EXPECT_EQ(std::u16string(status.step() != nullptr ? status.step() : u""), c.step);
  }
  EXPECT_EQ(sandbox_.ReadFile("dest.dat"), "old");
  EXPECT_EQ(sandbox_.ReadFile("source.dat"), "new");
}

using ScopedEnv = Test::ScopedEnvironment;

TEST(GetAppDataFolderTest, UsesShellFolderFirst) {
  Sandbox sandbox;
  ScopedEnv env;
  env.Set("APPDATA", "\\elsewhere");
  std::u16string out = u"stale";
  ASSERT_TRUE(GetAppDataFolder(&out).ok());
  EXPECT_EQ(out, sandbox.WinPath("appdata"));
}

TEST(ExpandEnvironmentTest, ExpandsKnownAndKeepsUnknown) {
  ScopedEnv env;
  env.Set("UQ_TEST_KNOWN", "value");
  env.Set("UQ_TEST_UNKNOWN", nullptr);
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"no percent", u"no percent"},
      {u"%UQ_TEST_KNOWN%", u"value"},
      {u"a\\%UQ_TEST_KNOWN%\\b", u"a\\value\\b"},
      {u"%UQ_TEST_UNKNOWN%\\x", u"%UQ_TEST_UNKNOWN%\\x"},
      {u"%UQ_TEST_KNOWN%%UQ_TEST_UNKNOWN%", u"value%UQ_TEST_UNKNOWN%"},
      {u"100%", u"100%"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvironment(c.first), c.second) << Narrow(c.first);
}

TEST(ModuleFolderTest, NamesAnExistingFolderWithTrailingSeparator) {
  const std::u16string folder = GetModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'\\');
  EXPECT_TRUE(DirectoryExists(folder)) << Narrow(folder);
  ScopedEnv env;
  env.Set("UQ_DATA_DIR", nullptr);
  EXPECT_EQ(GetDataFilePath(u"BB01.data"), folder + u"Data\\BB01.data");
}

}  // namespace
}  // namespace UQ
