#include "data_file_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/uqdatafile.h"
#include "cache/uqcacheconfig.h"
#include "cache/uqlibrarydata.h"
#include "container_writer.h"
#include "hbmd/uqantihbruleimpl.h"
#include "platform/posix/posix_internal.h"
#include "platform/uqplatform.h"
#include "rule_document_check.h"
#include "text.h"

namespace avcache {
namespace {

const struct {
  DataKind kind;
  const char* name;
  const char* title;
} kDataFiles[] = {{DataKind::kTrimming, "BB01.data", "trimming settings"},
                  {DataKind::kRules, "BC01.data", "rule set"},
                  {DataKind::kChange, "BD01.data", "change library"},
                  {DataKind::kHot, "BE01.data", "hot library"}};

std::string Text(const char16_t* text) { return text != nullptr ? ToUtf8(text) : std::string(); }

// Why the library's rule loader refuses `content`, step by step as it reads it.
std::string RuleSetProblem(const std::string& content) {
  if (content.empty()) return "empty content";
  const DocumentReport report = CheckRuleDocument(content);
  if (!report.xmlError.empty()) return "not a well-formed XML document (" + report.xmlError + ")";
  if (!report.hasRoot) return "no document element";
  return "the rule loader refuses it";
}

class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& bytes) {
    const char* folder = ::getenv("TMPDIR");
    path_ = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/avcache-check-XXXXXX";
    const int fd = ::mkstemp(&path_[0]);
    if (fd < 0) throw ToolError("cannot make a temporary file in " + path_);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size()) {
      ::unlink(path_.c_str());
      throw ToolError("cannot write a temporary file in " + path_);
    }
  }
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

DataKind DataKindOfName(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  for (const auto& file : kDataFiles) {
    if (EqualsIgnoringAsciiCase(name, file.name)) return file.kind;
  }
  return DataKind::kOther;
}

const char* DataKindTitle(DataKind kind) {
  for (const auto& file : kDataFiles) {
    if (file.kind == kind) return file.title;
  }
  return "data file";
}

const char* DataFileName(DataKind kind) {
  for (const auto& file : kDataFiles) {
    if (file.kind == kind) return file.name;
  }
  return "";
}

DataFileCheck CheckDataFile(DataKind kind, const std::string& path) {
  DataFileCheck check;
  const std::u16string libraryPath = LibraryPathForm(path);
  UQ::UQDataFile data;
  if (!data.Load(libraryPath)) {
    try {
      check.why = ContainerProblem(ReadWholeFile(path));
    } catch (const ToolError& e) {
      check.why = e.what();
    }
    if (check.why.empty()) check.why = "its content cannot be decoded";
    return check;
  }
  check.version = data.GetVersion();
  const std::string content = data.GetContent();
  switch (kind) {
    case DataKind::kOther:
      break;
    case DataKind::kTrimming: {
      UQ::CacheConfig config;
      const UQ::Status parsed = UQ::ParseCacheConfig(content, &config);
      if (!parsed) check.why = Text(parsed.step());
      break;
    }
    case DataKind::kRules: {
      UQ::UQAntiHBRuleImpl rules;
      if (!rules.LoadRules(libraryPath)) {
        check.why = RuleSetProblem(content);
      } else if (rules.rules().empty() && rules.md5Lists().size() == 0) {
        check.note = "an empty rule set: no rule and no list entry";
      }
      break;
    }
    case DataKind::kChange:
    case DataKind::kHot: {
      std::vector<UQ::LibraryRecord> records;
      const UQ::Status parsed = UQ::ParseLibraryRecords(content, &records);
      if (!parsed) check.why = ToUtf8(parsed.ToString());
      break;
    }
  }
  if (!check.why.empty())
    check.why = std::string("content refused as the ") + DataKindTitle(kind) + ": " + check.why;
  check.loads = check.why.empty();
  return check;
}

DataFileCheck CheckDataBytes(DataKind kind, const std::string& bytes) {
  const TemporaryFile file(bytes);
  return CheckDataFile(kind, file.path());
}

std::string DataFolderOf(const std::string& libraryPath, std::string* origin) {
  std::u16string moved;
  if (UQ::Platform::DataFolderOverride(&moved)) {
    *origin = "moved by UQ_DATA_DIR";
    return UQ::Platform::Posix::ToPosixPath(moved);
  }
  *origin = "beside the library";
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(libraryPath, error);
  return (error ? std::filesystem::path(libraryPath) : real).parent_path().string() + "/Data";
}

std::string BrokenRuleFile(const std::string& libraryPath) {
  std::string origin;
  const std::string path = DataFolderOf(libraryPath, &origin) + "/" + DataFileName(DataKind::kRules);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::string();
  const DataFileCheck check = CheckDataFile(DataKind::kRules, path);
  return check.loads ? std::string() : "the rule file " + path + " does not load: " + check.why;
}

}  // namespace avcache
