// Paths and file-system helpers. Paths are UTF-16 in Windows form; "\" and
// "/" are both accepted as separators, "\" is produced. Every call that names
// a drive path is retried once in its long-path form ("\\?\" + path) when the
// first attempt fails. Nothing here throws; failures show in the results:
// an operation that can fail for a reason returns a Status carrying the step
// and the system's error of the call that failed, a yes/no question a bool.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace UQ {

// NormalizePath flags.
constexpr uint32_t kNormalizeStripQuotes = 4;
constexpr uint32_t kNormalizeOneTrailingSeparator = 16;
constexpr uint32_t kNormalizeNoTrailingSeparator = 32;

// Folder of this library's own file with a trailing "\", or empty.
std::u16string GetModuleFolder();
// JoinPath(JoinPath(GetModuleFolder(), "Data"), name), or the name joined to
// the platform's data-folder override when there is one
// (Platform::DataFolderOverride). Empty when the module folder is unknown
// (never a relative path) or out of memory.
std::u16string GetDataFilePath(const std::u16string& name);
// The user's application-data folder without trailing "\" into `*out`
// (never empty on success); kNotFound (and `*out` empty) when neither the
// system nor the environment names one that fits, kOutOfMemory when out of
// memory.
Status GetAppDataFolder(std::u16string* out);
// `text` with %NAME% references expanded; unknown names stay as written.
// Unchanged when it holds no "%" or the expansion fails; empty when out of
// memory.
std::u16string ExpandEnvironment(const std::u16string& text);
// ExpandEnvironment for a text that is part of a path: each value is put in
// the library's path form (Platform::ExpandedValue::kAsPath), so that
// "%HOME%\Downloads" can be found in the paths a host hands in.
std::u16string ExpandEnvironmentInPath(const std::u16string& text);

// `name` appended to `folder` with exactly one "\" between them; `name`
// alone when it is absolute or `folder` is empty. Surrounding quotes of
// either are dropped. Empty when out of memory.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
// The text after the last separator; all of `path` when it has none.
std::u16string GetFileName(const std::u16string& path);
// The text before the last separator, without it; empty when `path` has none
// (or on allocation failure).
std::u16string GetFolderName(const std::u16string& path);
// Applies the flags in the order StripQuotes, OneTrailingSeparator,
// NoTrailingSeparator; other bits are ignored. On allocation failure `path`
// keeps the steps done so far.
void NormalizePath(std::u16string& path, uint32_t flags);

// The long-path form of a drive path, or empty when it has none.
std::u16string GetLongPathForm(const std::u16string& path);

// Surrounding quotes are dropped first. FileExists: something that is not a
// folder is there (a trailing separator is tolerated); DirectoryExists: a
// folder is there; PathExists: anything is there, and with "*" or "?" in
// the path, anything matches the pattern. False on any failure.
bool FileExists(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);
bool PathExists(const std::u16string& path);
// The file's size in bytes; 0 when it is missing, a folder, or unreadable.
uint64_t GetFileSize(const std::u16string& path);
// GetFileAttributesLong's answer for a path that cannot be queried, and the
// value SetFileAttributesLong refuses (all bits set, as INVALID_FILE_ATTRIBUTES).
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
// The platform's attribute bits, or kInvalidFileAttributes when the path
// cannot be queried.
uint32_t GetFileAttributesLong(const std::u16string& path);

// Creates the folder `path` and every missing folder above it. Ok when the
// folder exists afterwards, also when it existed before. Fails for an empty
// path (kFailed), when a level cannot be created (the error of the
// first level that failed; the levels made before it stay), and when a file
// is in the way (kFailed without a system error).
Status CreateDirectories(const std::u16string& path);
// Sets the attributes, without the bits that cannot be set this way
// (directory, device, sparse, reparse point, compressed, encrypted). Fails
// for the invalid-attributes value (kFailed) or with the error of
// the failed call.
Status SetFileAttributesLong(const std::u16string& path, uint32_t attributes);
// Deletes a file; a read-only one too (its attributes are cleared first and
// put back when it still cannot be deleted). Fails when nothing was deleted,
// with the error of the delete (kNotFound for a missing file); a folder is
// never deleted.
Status DeletePath(const std::u16string& path);
// Moves `from` to `to`, replacing a file at `to` (a read-only one too), the
// move across volumes included (copy, then delete). Ok when `from` is now at
// `to`; otherwise the error of the step that failed (the move itself, or the
// set-aside below). When a file at `to` cannot be replaced in place it is
// first renamed aside to "name(n).ext"; if the move then fails it is renamed
// back, so a failed move never loses the old `to` (only a failure of that
// last rename too could leave it under the aside name). The aside file is
// deleted after a successful move. Not atomic with respect to other
// processes: a reader may find `to` missing for a moment, and a crash
// between the two renames leaves it missing. A file that must never lack
// its content uses ReplaceFileAtomically instead.
Status MovePath(const std::u16string& from, const std::u16string& to);
// Replaces the file `to` by the file `from`, which lies in the same folder,
// so that `to` names a complete file at every moment, a crash at any point
// included: one atomic replace (Platform::ReplaceFileAtomic, read-only
// files too), nothing renamed aside, nothing copied. Ok when `from` is now
// at `to`. Refused with nothing moved: a folder at `to` ("replace the file
// (a folder has its name)", left alone), or the replace's own error
// ("replace the file"). Does not sync the folder.
Status ReplaceFileAtomically(const std::u16string& from, const std::u16string& to);

}  // namespace UQ
