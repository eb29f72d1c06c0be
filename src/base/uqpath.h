// Paths and file-system helpers. Paths are UTF-16 in Windows form; "\" and
// "/" are both accepted as separators, "\" is produced. Every call that names
// a drive path is retried once in its long-path form ("\\?\" + path) when the
// first attempt fails. Nothing here throws; failures show in the results.
#pragma once

#include <cstdint>
#include <string>

namespace UQ {

// NormalizePath flags.
constexpr uint32_t kNormalizeStripQuotes = 4;
constexpr uint32_t kNormalizeOneTrailingSeparator = 16;
constexpr uint32_t kNormalizeNoTrailingSeparator = 32;

// Folder of this library's own file with a trailing "\", or empty.
std::u16string GetModuleFolder();
// JoinPath(JoinPath(GetModuleFolder(), "Data"), name), or the name joined to
// the platform's data-folder override when there is one
// (Platform::DataFolderOverride). Empty when out of memory.
std::u16string GetDataFilePath(const std::u16string& name);
// The user's application-data folder without trailing "\"; true when not empty.
bool GetAppDataFolder(std::u16string& out);
// `text` with %NAME% references expanded; unknown names stay as written.
std::u16string ExpandEnvironment(const std::u16string& text);

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
// The text after the last separator; all of `path` when it has none.
std::u16string GetFileName(const std::u16string& path);
// The text before the last separator, without it; empty when `path` has none
// (or on allocation failure).
std::u16string GetFolderName(const std::u16string& path);
void NormalizePath(std::u16string& path, uint32_t flags);

// The long-path form of a drive path, or empty when it has none.
std::u16string GetLongPathForm(const std::u16string& path);

bool FileExists(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);
bool PathExists(const std::u16string& path);
uint64_t GetFileSize(const std::u16string& path);
uint32_t GetFileAttributesLong(const std::u16string& path);

bool CreateDirectories(const std::u16string& path);
bool SetFileAttributesLong(const std::u16string& path, uint32_t attributes);
bool DeletePath(const std::u16string& path);
bool MovePath(const std::u16string& from, const std::u16string& to);

}  // namespace UQ
