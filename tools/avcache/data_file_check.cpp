/*
 * Tells whether the library would load a data file by running the library's own readers on it, and
 * puts the reason into words when it would not. CheckDataFile does the work, first on the
 * container and then on the content for its kind; CheckDataBytes reaches it through a temporary
 * file, and NoRuleSet after finding the data folder. The kinds, file names and titles come from
 * one table.
 */
#include "data_file_check.h"

#include <vector>

#include "base/path.h"
#include "base/uqdatafile.h"
#include "cache/cacheconfig.h"
#include "cache/librarydata.h"
#include "container_writer.h"
#include "file_io.h"
#include "platform/platform.h"
#include "platform/tool/tool_platform.h"
#include "rule_document_check.h"
#include "rules/uqantihbruleimpl.h"
#include "text.h"

namespace avcache {
namespace {

// kOther has no row, so the lookups below end in their fallback for it. A new kind needs a row
// here and a case in CheckDataFile.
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
  // Called once the loader has refused the file, so each path must return some text: an empty
  // reason would count as loading. The last line covers a document that parses and has a root but
  // is refused all the same.
  if (content.empty()) return "empty content";
  const DocumentReport report = CheckRuleDocument(content);
  if (!report.xmlError.empty()) return "not a well-formed XML document (" + report.xmlError + ")";
  if (!report.hasRoot) return "no document element";
  return "the rule loader refuses it";
}

}  // namespace

// Only the last part of the path counts, in any ASCII case: "out/bc01.DATA" is a rule set.
DataKind DataKindOfName(const std::string& path) {
  const std::string name = os::FileNameOf(path);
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

// Gives an empty name for kOther, so a path should be built from it only for a kind that has a row
// in the table.
const char* DataFileName(DataKind kind) {
  for (const auto& file : kDataFiles) {
    if (file.kind == kind) return file.name;
  }
  return "";
}

// A file that is unreadable or does not load is a result here, not an exception: the text goes
// into `why`, and `loads` is set at the end from whether `why` stayed empty.
DataFileCheck CheckDataFile(DataKind kind, const std::string& path) {
  DataFileCheck check;
  const std::u16string libraryPath = LibraryPathForm(path);
  UQ::UQDataFile data;
  // Load alone decides; ContainerProblem only supplies the wording, and may find nothing when the
  // header is in order but decoding fails.
  if (!data.Load(libraryPath).ok()) {
    try {
      check.why = ContainerProblem(ReadWholeFile(path));
    } catch (const ToolError& e) {
      check.why = e.what();
    }
    if (check.why.empty()) check.why = "its content cannot be decoded";
    return check;
  }
  // Set before the content is judged, so the version is known even for a file whose content is
  // refused.
  check.version = data.GetVersion();
  const std::string content = data.GetContent();
  switch (kind) {
    case DataKind::kOther:
      break;
    case DataKind::kTrimming: {
      UQ::CacheConfig config;
      const UQ::Status parsed = UQ::ParseCacheConfig(content, &config);
      if (!parsed.ok()) check.why = Text(parsed.step());
      break;
    }
    case DataKind::kRules: {
      UQ::UQAntiHBRuleImpl rules;
      // The rule loader takes the path and reads the file itself; `content` serves only to explain
      // a refusal.
      if (!rules.LoadRules(libraryPath).ok()) {
        check.why = RuleSetProblem(content);
      } else if (rules.rules().empty() && rules.md5Lists().size() == 0) {
        // An empty rule set does load, so it becomes a note and not a reason.
        check.note = kEmptyRuleSet;
      }
      break;
    }
    case DataKind::kChange:
    case DataKind::kHot: {
      std::vector<UQ::LibraryRecord> records;
      const UQ::Status parsed = UQ::ParseLibraryRecords(content, &records);
      if (!parsed.ok()) check.why = ToUtf8(parsed.ToString());
      break;
    }
  }
  // Gives, for example, "content refused as the rule set: empty content".
  if (!check.why.empty())
    check.why = std::string("content refused as the ") + DataKindTitle(kind) + ": " + check.why;
  check.loads = check.why.empty();
  return check;
}

DataFileCheck CheckDataBytes(DataKind kind, const std::string& bytes) {
  // The readers take a path, so the bytes go through a file; the object has to stay in scope until
  // the check returns.
  const TemporaryFile file("avcache-check", bytes);
  return CheckDataFile(kind, file.path());
}

std::string DataFolderOf(const std::string& libraryPath, std::string* origin) {
  std::u16string moved;
  // An override wins over the library's location, and *origin is set on either path so that
  // callers can say which applied.
  if (UQ::Platform::DataFolderOverride(&moved).ok()) {
    *origin = "moved by UQ_DATA_DIR";
    return os::NativePathOfLibraryPath(moved);
  }
  *origin = "beside the library";
  const std::string loaded = os::LoadedLibraryPath(libraryPath);
  const std::string name = os::FileNameOf(loaded);
  // Cutting off only the name keeps the separator: "/opt/av/lib.so" gives "/opt/av/Data".
  return loaded.substr(0, loaded.size() - name.size()) + "Data";
}

// Returns the first obstacle on the way to a usable rule set, from folder to file to loading to
// contents, or empty text when there is none. A set that loads but is empty counts as an obstacle.
std::string NoRuleSet(const std::string& libraryPath) {
  std::string origin;
  const std::string folder = DataFolderOf(libraryPath, &origin);
  std::string error;
  if (os::KindOf(folder, &error) != os::Kind::kFolder) return "there is no data folder " + folder;
  const std::string path = folder + os::kSeparator + DataFileName(DataKind::kRules);
  // A link whose target is missing is there, and does not load.
  if (os::KindOf(path, &error) == os::Kind::kMissing) return "there is no rule file " + path;
  const DataFileCheck check = CheckDataFile(DataKind::kRules, path);
  if (!check.loads) return "the rule file " + path + " does not load: " + check.why;
  if (!check.note.empty()) return "the rule file " + path + " holds " + check.note;
  return std::string();
}

// Empty when the application data folder cannot be found, so callers must test for that before
// building a path on it.
std::string CacheFolder() {
  std::u16string appData;
  if (!UQ::GetAppDataFolder(&appData).ok()) return std::string();
  return os::NativePathOfLibraryPath(UQ::JoinPath(appData, u"VexoAvScan"));
}

}  // namespace avcache
