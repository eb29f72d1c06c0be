// Whether the library would take a data file: the container, and for the
// four data files of the data folder their content too, each read by the
// library's own reader for that file.
#pragma once

#include <cstdint>
#include <string>

namespace avcache {

enum class DataKind { kOther, kTrimming, kRules, kChange, kHot };

// The kind of the data file named like `path`'s last component
// ("BB01.data", "BC01.data", "BD01.data", "BE01.data", in any ASCII case);
// kOther for any other name.
DataKind DataKindOfName(const std::string& path);
// "trimming settings", "rule set", "change library", "hot library"; "data
// file" for kOther.
const char* DataKindTitle(DataKind kind);
// "BB01.data" ...; empty for kOther.
const char* DataFileName(DataKind kind);

struct DataFileCheck {
  bool loads = false;
  uint64_t version = 0;  // the container's, when it loads
  std::string why;       // !loads: the first thing the library refuses
  std::string note;      // loads: what the user may not expect (a rule set without any item)
};

// Reads the file at `path` (POSIX) as the library reads a file of `kind`:
// kOther checks only the container; the others also the content, with the
// reader the library uses for that file (a rule set loads only when the
// loader would install rules from it). Never throws but for lack of memory.
DataFileCheck CheckDataFile(DataKind kind, const std::string& path);
// The same for a file of these bytes (written to a temporary file, which
// is removed again). Throws ToolError when no temporary file can be made.
DataFileCheck CheckDataBytes(DataKind kind, const std::string& bytes);

// The data folder the shared library at `libraryPath` reads (POSIX):
// UQ_DATA_DIR when set, else "Data" beside the library's real file.
// `origin` receives "moved by UQ_DATA_DIR" or "beside the library".
std::string DataFolderOf(const std::string& libraryPath, std::string* origin);

// What `avcache scan` and `where` check: why the shared library at
// `libraryPath` would run without a rule set, judged by the library's own
// rule loader over the data folder that library uses ("there is no rule
// file PATH", "the rule file PATH does not load: WHY", "... holds an empty
// rule set: ..."), or empty when it would load at least one rule or list
// entry.
std::string NoRuleSet(const std::string& libraryPath);

// The folder the library keeps its cache files in (the application-data
// folder's VexoAvScan), as this system names it; empty when there is none.
std::string CacheFolder();

}  // namespace avcache
