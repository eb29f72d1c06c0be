// The tool's file-system seam on real trees: names outside every ANSI code
// page, paths longer than the classic 260-unit limit, exclusive creation and
// replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/tool/tool_platform.h"
#include "support/sandbox.h"

namespace avcache {
namespace {

// Chinese, Latin letters with marks, and a character outside the BMP: no
// single code page holds them all.
const std::string kWideName = u8"中文-Ünïcødé-😀.txt";

// Tests spell paths with '/', and each one becomes os::kSeparator in a copy; where the separator
// is '/' itself, the text comes back unchanged.
std::string Native(const std::string& path) {
  std::string text = path;
  for (char& c : text) {
    if (c == '/') c = os::kSeparator;
  }
  return text;
}

// A folder chain of `depth` folders of 60 units each, below "deep".
std::string DeepFolder(int depth) {
  std::string rel = "deep";
  // Folder i is 59 copies of its letter and one digit, so with its slash it adds 61 units:
  // DeepFolder(5) is 4 + 5 * 61 = 309 long.
  for (int i = 0; i < depth; ++i) rel += "/" + std::string(59, char('a' + i)) + std::to_string(i % 10);
  return rel;
}

// GoogleTest makes a new fixture object for each test, so no test shares its sandbox_ object with
// another.
class ToolFilesTest : public ::testing::Test {
 protected:
  UQ::Test::Sandbox sandbox_;
};

TEST_F(ToolFilesTest, ListFolder_NamesInUtf8_TypesOfEntries) {
  sandbox_.WriteFile("list/" + kWideName, "wide");
  sandbox_.WriteFile("list/plain.bin", "plain");
  sandbox_.MakeDir("list/sub");
  std::vector<os::FolderEntry> entries;
  std::string error;
  ASSERT_TRUE(os::ListFolder(Native(sandbox_.Path("list")), &entries, &error)) << error;
  // Sorting makes the indexes below independent of the order of the listing. std::string compares
  // bytes as unsigned, so the wide name, whose first byte is E4, comes after the ASCII ones.
  std::sort(entries.begin(), entries.end(),
            [](const os::FolderEntry& a, const os::FolderEntry& b) { return a.name < b.name; });
  // Exactly three, so the entries . and .. must not be reported. The ASSERT also guards the
  // indexing that follows.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "plain.bin");
  EXPECT_EQ(entries[0].type, os::FolderEntry::Type::kFile);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_EQ(entries[1].type, os::FolderEntry::Type::kFolder);
  EXPECT_EQ(entries[2].name, kWideName);
  EXPECT_EQ(entries[2].type, os::FolderEntry::Type::kFile);

  // The name read back opens the file.
  std::string bytes;
  ASSERT_TRUE(os::ReadWholeFile(Native(sandbox_.Path("list/" + entries[2].name)), &bytes, &error)) << error;
  EXPECT_EQ(bytes, "wide");
}

TEST_F(ToolFilesTest, PathLongerThan260Units_ListedOpenedReadAndReplaced) {
  const std::string folder = sandbox_.Path(DeepFolder(5));
  // The folder alone has to pass the limit, or the folder calls below would be tested with a short
  // path only.
  ASSERT_GT(folder.size(), 300u);
  sandbox_.WriteFile(DeepFolder(5) + "/" + kWideName, "deep content");
  const std::string file = Native(folder + "/" + kWideName);

  std::string error;
  EXPECT_EQ(os::KindOf(file, &error), os::Kind::kFile) << error;
  EXPECT_EQ(os::KindOf(Native(folder), &error), os::Kind::kFolder) << error;
  EXPECT_EQ(os::AccessOf(file), os::Access::kReadable);
  std::vector<os::FolderEntry> entries;
  ASSERT_TRUE(os::ListFolder(Native(folder), &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, kWideName);

  {
    // Closed again before the file is replaced, which Windows refuses for a file in use.
    os::InputFile in;
    ASSERT_EQ(in.Open(file, &error), os::InputFile::Result::kOk) << error;
    EXPECT_EQ(in.size(), 12u);
    char buffer[64];
    size_t n = 0;
    // One Read must deliver all 12 bytes, with n telling how much of the buffer is filled.
    ASSERT_TRUE(in.Read(buffer, sizeof buffer, &n, &error)) << error;
    EXPECT_EQ(std::string(buffer, n), "deep content");
  }

  // The new content is written under a second name and closed, and only then moved over the old
  // file.
  os::OutputFile out;
  ASSERT_EQ(out.CreateNew(file + ".new", &error), os::OutputFile::Created::kOk) << error;
  ASSERT_TRUE(out.Write("replaced", 8, &error)) << error;
  ASSERT_TRUE(out.Close(&error)) << error;
  ASSERT_TRUE(os::MoveOver(file + ".new", file, &error)) << error;
  std::string bytes;
  ASSERT_TRUE(os::ReadWholeFile(file, &bytes, &error)) << error;
  EXPECT_EQ(bytes, "replaced");
  // A move, not a copy: the second name is gone afterwards.
  EXPECT_EQ(os::KindOf(file + ".new", &error), os::Kind::kMissing);
}

TEST_F(ToolFilesTest, CreateNew_RefusesAnExistingName_OpenExistingTakesDevicesOnly) {
  sandbox_.WriteFile("taken", "kept");
  const std::string path = Native(sandbox_.Path("taken"));
  std::string error;
  os::OutputFile out;
  EXPECT_EQ(out.CreateNew(path, &error), os::OutputFile::Created::kExists);
  // A regular file is never written into in place: its old tail would stay.
  os::OutputFile existing;
  EXPECT_FALSE(existing.OpenExisting(path, &error));
  EXPECT_EQ(sandbox_.ReadFile("taken"), "kept");

  // The starting value differs from the expected one, so the call has to set target itself.
  os::OutputTarget target = os::OutputTarget::kNothing;
  std::string resolved;
  ASSERT_TRUE(os::ExamineOutput(os::NullDevice(), &target, &resolved, &error)) << error;
  EXPECT_EQ(target, os::OutputTarget::kNotRegularFile);
  os::OutputFile device;
  ASSERT_TRUE(device.OpenExisting(os::NullDevice(), &error)) << error;
  EXPECT_TRUE(device.Write("dropped", 7, &error)) << error;
  EXPECT_TRUE(device.Close(&error)) << error;

  ASSERT_TRUE(os::ExamineOutput(path, &target, &resolved, &error)) << error;
  EXPECT_EQ(target, os::OutputTarget::kRegularFile);
  EXPECT_TRUE(os::RemoveFile(path));
  // A missing output is an answer, not a failure: the call still returns true, and target goes
  // from kRegularFile to kNothing.
  ASSERT_TRUE(os::ExamineOutput(path, &target, &resolved, &error)) << error;
  EXPECT_EQ(target, os::OutputTarget::kNothing);
  // KindOf fills error for a missing name too, although kMissing already tells the result.
  EXPECT_EQ(os::KindOf(path, &error), os::Kind::kMissing);
  EXPECT_EQ(error, "no such file or folder");
}

TEST_F(ToolFilesTest, NamedFolderIsNoRegularFileToRead) {
  sandbox_.MakeDir("folder");
  std::string error;
  os::InputFile in;
  EXPECT_EQ(in.Open(Native(sandbox_.Path("folder")), &error), os::InputFile::Result::kNotRegular);
  EXPECT_EQ(error, "not a regular file (a folder)");
  std::string bytes;
  // error still holds the wording from Open here, so the different text shows that ReadWholeFile
  // wrote its own.
  EXPECT_FALSE(os::ReadWholeFile(Native(sandbox_.Path("folder")), &bytes, &error));
  EXPECT_EQ(error, "Is a directory");
  EXPECT_FALSE(os::CheckReadable(Native(sandbox_.Path("folder")), &error));
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(os::FileNameOf(Native(sandbox_.Path("folder/x.bin"))), "x.bin");
  // Neither y nor x.bin exists, so the dot parts have to be resolved without those names being on
  // disk.
  const std::string absolute = os::AbsolutePath(Native(sandbox_.Path("folder/./y/../x.bin")));
  EXPECT_EQ(os::FileNameOf(absolute), "x.bin");
  EXPECT_EQ(absolute.find(".."), std::string::npos) << absolute;
}

}  // namespace
}  // namespace avcache
