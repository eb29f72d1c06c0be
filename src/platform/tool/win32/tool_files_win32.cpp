// The tool's seam on Windows: paths, what is at them, folders and files, all
// through the wide ("W") functions, so that names outside the ANSI code page
// and paths longer than the classic limit work.
#include <algorithm>
#include <iostream>
#include <vector>

#include "platform/tool/tool_platform.h"
#include "platform/tool/win32/tool_win32_internal.h"
#include "platform/utf8.h"

namespace avcache {
namespace os {
namespace win32 {

// wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one for one, surrogate pairs
// included.
std::wstring Wide(const std::string& utf8) {
  const std::u16string units = UQ::Platform::Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// The length is given, so `wide` needs no terminator. The cast relies on wchar_t and char16_t
// having the same width here.
std::string Utf8(const wchar_t* wide, size_t length) {
  std::string out;
  UQ::Platform::AppendUtf16AsUtf8(reinterpret_cast<const char16_t*>(wide), length, &out);
  return out;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

namespace {

// CreateDirectoryW takes no more than MAX_PATH - 12 units without the
// long-path form; the other calls MAX_PATH - 1.
constexpr size_t kClassicPathUnits = MAX_PATH - 12;

// On success GetFullPathNameW returns the length without the terminator; when the buffer is too
// small, the size it needs. So n < full.size() means the text fits, and otherwise the buffer grows
// and the call is repeated. The tries are bounded because the current folder, and with it the
// length, can change between two calls. A failure gives `path` back unchanged.
std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.assign(n + 1, L'\0');
  }
  return path;
}

}  // namespace

// The path as the wide calls take it. With MAX_PATH at 260 the limit is 248 units: a shorter path
// goes through as it is, and so does one that already has a "\\?\" or "\\.\" prefix, which must
// not get a second one.
std::wstring SystemPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.size() < kClassicPathUnits || wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0)
    return wide;
  // The long-path prefix switches off the system's own parsing, so "/" separators, "." and ".."
  // and relative parts have to be resolved before it is added.
  const std::wstring full = FullPathOf(wide);
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  // A network path has a long form of its own: "\\server\share\x" loses its two leading
  // backslashes and becomes "\\?\UNC\server\share\x". The test for "\\?\" must come first, since
  // that prefix begins with two backslashes as well.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? Utf8(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // System messages end in a full stop and a line break; both go, so that the text can stand
  // inside a longer line. A code without a message gives its number, such as "error 5".
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace win32

using win32::ErrorText;
using win32::SystemPath;
using win32::Utf8;
using win32::Wide;

namespace {

// The failures that count as "nothing is there". Callers treat other codes, such as a denied
// access, as a path that exists or may exist but cannot be examined.
bool NotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_NETPATH;
}

// Opens what `path` names, links followed, to ask what it is; folders too.
HANDLE OpenForQuery(const std::wstring& path) {
  // Asking for attributes alone needs no right to read the content and does not clash with another
  // program's sharing mode. Without backup semantics CreateFileW refuses to open folders. Since
  // FILE_FLAG_OPEN_REPARSE_POINT is absent, a link leads to its target.
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Judges the open handle and not the path, so the answer holds for the very object that was
// opened, even if the name has since come to mean something else. The handle stays the caller's to
// close.
Kind KindOfHandle(HANDLE handle) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (::GetFileInformationByHandle(handle, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Kind::kFolder;
      // A disk object whose information cannot be read also counts as a file.
      return Kind::kFile;
    }
    case FILE_TYPE_CHAR:
      return Kind::kCharDevice;
    case FILE_TYPE_PIPE:
      return Kind::kFifo;
    default:
      return Kind::kOther;
  }
}

std::string NotRegular(Kind kind) { return std::string("not a regular file (") + KindText(kind) + ")"; }

// Undoes what SystemPath adds, for text shown to the user. The UNC form is tested first because
// the shorter prefix matches it too: "\\?\UNC\server\share" drops 8 units and gets "\\" back,
// while "\\?\C:\x" drops 4 and becomes "C:\x".
std::string StripLongPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return Utf8(L"\\\\" + path.substr(8));
  if (path.rfind(L"\\\\?\\", 0) == 0) return Utf8(path.substr(4));
  return Utf8(path);
}

}  // namespace

const char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  // Uses FullPathOf directly, not SystemPath, so no long-path prefix is added however long the
  // result is. The trimming below stops at 3 units, which keeps "C:\" whole, since "C:" alone
  // would mean the current folder of that drive.
  std::wstring full = win32::FullPathOf(Wide(path));
  // "C:\" and "\\server\share\" keep theirs; any other folder loses it.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return StripLongPrefix(full);
}

// Opening the path makes the system follow the links; the handle is then asked for its final name.
// That name comes with a "\\?\" prefix, which StripLongPrefix removes. False means that the path
// could not be opened, for whatever reason.
bool RealPath(const std::string& path, std::string* real, std::string* error) {
  const HANDLE handle = OpenForQuery(SystemPath(path));
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrorText(::GetLastError());
    return false;
  }
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, &final[0], static_cast<DWORD>(final.size()), 0);
  // As with GetFullPathNameW, a result not below the buffer size is the size needed, so one more
  // call with a larger buffer follows.
  if (n >= final.size()) {
    final.assign(n + 1, L'\0');
    n = ::GetFinalPathNameByHandleW(handle, &final[0], static_cast<DWORD>(final.size()), 0);
  }
  ::CloseHandle(handle);
  if (n == 0 || n >= final.size()) {
    *real = AbsolutePath(path);  // the system cannot say: the path as written
    return true;
  }
  final.resize(n);
  *real = StripLongPrefix(final);
  return true;
}

std::string TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW can return up to MAX_PATH + 1 units without the terminator, which is why the
  // buffer has MAX_PATH + 2. If the call fails, the current folder "." stands in.
  std::wstring folder = n != 0 && n <= MAX_PATH + 1 ? std::wstring(buffer, n) : std::wstring(L".");
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return Utf8(folder);
}

// Only the long-path prefix is removed; the path is neither made absolute nor looked up.
std::string NativePathOfLibraryPath(const std::u16string& libraryPath) {
  return StripLongPrefix(std::wstring(libraryPath.begin(), libraryPath.end()));
}

Kind KindOf(const std::string& path, std::string* error) {
  const std::wstring system = SystemPath(path);
  const HANDLE handle = OpenForQuery(system);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved at once, because the attribute query that follows may overwrite the thread's last
    // error.
    const DWORD failure = ::GetLastError();
    // The link itself is there when its target is not.
    const DWORD own = ::GetFileAttributesW(system.c_str());
    // GetFileAttributesW does not follow links. An open that finds nothing, while the name itself
    // has attributes with the reparse bit, therefore means a link without a target.
    if (NotFound(failure) && own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *error = "a dangling link (its target is missing)";
      return Kind::kDanglingLink;
    }
    *error = NotFound(failure) ? "no such file or folder" : ErrorText(failure);
    return Kind::kMissing;
  }
  const Kind kind = KindOfHandle(handle);
  ::CloseHandle(handle);
  return kind;
}

// Tries the operation itself, listing or opening for reading, and lets the system decide, instead
// of working out the answer from access lists.
Access AccessOf(const std::string& path) {
  const std::wstring system = SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Access::kMissing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    WIN32_FIND_DATAW found;
    const HANDLE find = ::FindFirstFileW((system + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return Access::kNotReadable;
    ::FindClose(find);
    return Access::kReadable;
  }
  // All three sharing modes are granted, so the probe does not disturb other programs using the
  // file while it is open.
  const HANDLE file =
      ::CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Access::kNotReadable;
  ::CloseHandle(file);
  return Access::kReadable;
}

// Entries are appended; `entries` is not cleared first, and when the listing fails midway those
// already read stay in it.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* error) {
  std::string pattern = folder;
  if (pattern.empty() || !IsSeparator(pattern.back())) pattern += '\\';
  pattern += '*';
  // The "*" is added before the conversion, so the length test in SystemPath sees the whole
  // pattern. FindExInfoBasic, below, leaves out the short 8.3 names, which are not used here.
  const std::wstring systemFolder = SystemPath(pattern);
  WIN32_FIND_DATAW found;
  const HANDLE find =
      ::FindFirstFileExW(systemFolder.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND) return true;  // nothing, not even "." (a drive's root)
    *error = ErrorText(failure);
    return false;
  }
  const std::wstring prefix = systemFolder.substr(0, systemFolder.size() - 1);  // without the "*"
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = Utf8(name);
    const DWORD attributes = found.dwFileAttributes;
    const bool folderEntry = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The attributes come with the listing, so plain files and folders are classified without
    // being opened. Only a file entry with the reparse bit costs an extra open.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      entry.type = folderEntry ? FolderEntry::Type::kFolder : FolderEntry::Type::kFile;
    } else if (folderEntry) {
      entry.type = FolderEntry::Type::kLinkedFolder;  // a junction or a folder link
    } else {
      // A file link: what its target is.
      const HANDLE target = OpenForQuery(prefix + name);
      if (target == INVALID_HANDLE_VALUE) {
        // A link that fails for another reason, such as a denied access, is left out of the list.
        // In a do-while loop `continue` goes to the condition, so the search still moves on.
        if (!NotFound(::GetLastError())) continue;
        entry.type = FolderEntry::Type::kDanglingLink;
      } else {
        const Kind kind = KindOfHandle(target);
        ::CloseHandle(target);
        entry.type = kind == Kind::kFile     ? FolderEntry::Type::kFile
                     : kind == Kind::kFolder ? FolderEntry::Type::kLinkedFolder
                                             : FolderEntry::Type::kOther;
      }
    }
    entries->push_back(std::move(entry));
  } while (::FindNextFileW(find, &found));
  // FindNextFileW returns false both at the end and on a failure; the last error tells them apart.
  // It has to be read before FindClose, which may change it.
  const DWORD failure = ::GetLastError();
  ::FindClose(find);
  if (failure != ERROR_NO_MORE_FILES) {
    *error = ErrorText(failure);
    return false;
  }
  return true;
}

InputFile::~InputFile() {
  // INVALID_HANDLE_VALUE is -1 as well, so -1 in `handle_` means that nothing is open.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

InputFile::Result InputFile::Open(const std::string& path, std::string* error) {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Others may go on reading, writing, renaming and deleting the file, as on
  // POSIX; a scan must not get in a scanner's way. Backup semantics open a
  // folder too, so that it is named as one.
  const HANDLE file = ::CreateFileW(
      SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The object owns the handle from here on. After kNotRegular, or when the size query fails, it
  // stays open until the next Open or the destructor closes it.
  handle_ = reinterpret_cast<intptr_t>(file);
  if (file == INVALID_HANDLE_VALUE) {
    handle_ = -1;
    *error = ErrorText(::GetLastError());
    return Result::kFailed;
  }
  const Kind kind = KindOfHandle(file);
  if (kind != Kind::kFile) {
    *error = NotRegular(kind);
    return Result::kNotRegular;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) {
    *error = ErrorText(::GetLastError());
    return Result::kFailed;
  }
  size_ = static_cast<uint64_t>(size.QuadPart);
  return Result::kOk;
}

bool InputFile::Read(void* buffer, size_t size, size_t* done, std::string* error) {
  DWORD n = 0;
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. A larger request comes back
  // short, and the caller goes on reading until `*done` is 0.
  const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, ask, &n, nullptr)) {
    const DWORD failure = ::GetLastError();
    // A pipe whose writer has closed reports an error, not a read of 0 bytes; here it counts as
    // the normal end.
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) {
      *done = 0;
      return true;
    }
    *error = ErrorText(failure);
    return false;
  }
  *done = n;
  return true;
}

// Unlike InputFile::Open this turns away folders only, so a pipe or a device is read until it
// ends. `bytes` keeps its old content when the open fails or a folder is refused, and holds the
// part already read when a later read fails.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  // Backup semantics open a folder too, so that it is named as one.
  const HANDLE file = ::CreateFileW(
      SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    *error = NotFound(failure) ? "No such file or directory" : ErrorText(failure);
    return false;
  }
  if (KindOfHandle(file) == Kind::kFolder) {
    ::CloseHandle(file);
    *error = "Is a directory";
    return false;
  }
  bytes->clear();
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD failure = ::GetLastError();
      if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) break;
      *error = ErrorText(failure);
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes->append(buffer.data(), n);
  }
  ::CloseHandle(file);
  return ok;
}

// Asks for GENERIC_READ, so the system applies the same access check as for a real read, but no
// byte is taken. Devices and pipes pass.
bool CheckReadable(const std::string& path, std::string* error) {
  const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    *error = NotFound(failure) ? "No such file or directory" : ErrorText(failure);
    return false;
  }
  const Kind kind = KindOfHandle(file);
  ::CloseHandle(file);
  if (kind == Kind::kFolder) {
    *error = "Is a directory";
    return false;
  }
  return true;
}

namespace {

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case, with or
// without an extension: the system's devices in every folder. Nothing named
// so can be created beside them, so they are always written to in place.
bool IsDeviceName(const std::string& path) {
  // For "C:\out\nul.txt" the name is "nul.txt", cut at the first dot to "nul" and raised to "NUL":
  // a device. "con:" loses its colon and matches too.
  std::string name = FileNameOf(path);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
  // Changes ASCII letters only, independent of the locale: 'n' is 110 and 'N' is 78, 32 lower.
  for (char& c : name) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
  // Exactly one digit from 1 to 9 may follow: "COM1" matches, while "COM0" and "COM10" are
  // ordinary names.
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

}  // namespace

// Decides by the name first, then by what an open finds, links followed, and last by the
// attributes of the name itself, which show whether a link was followed. `resolved` is written
// only on the way to kLinkToRegularFile.
bool ExamineOutput(const std::string& path, OutputTarget* target, std::string* resolved, std::string* error) {
  if (IsDeviceName(path) || path.rfind("\\\\.\\", 0) == 0) {
    *target = OutputTarget::kNotRegularFile;
    return true;
  }
  const std::wstring system = SystemPath(path);
  // Devices (NUL, CON) have no attributes to ask for: the open tells.
  const HANDLE handle = OpenForQuery(system);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    // Only a "not found" can mean a new file or a dangling link. After any other failure something
    // may well be there, so the caller gets the reason and no target.
    if (!NotFound(failure)) {
      *error = ErrorText(failure);
      return false;
    }
    const DWORD own = ::GetFileAttributesW(system.c_str());
    *target = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                  ? OutputTarget::kDanglingLink
                  : OutputTarget::kNothing;
    return true;
  }
  const Kind kind = KindOfHandle(handle);
  ::CloseHandle(handle);
  // A folder ends up here too; OpenExisting then fails on it, since it opens without backup
  // semantics.
  if (kind != Kind::kFile) {
    *target = OutputTarget::kNotRegularFile;
    return true;
  }
  // The handle above belonged to the link's target; this asks about the name itself.
  const DWORD own = ::GetFileAttributesW(system.c_str());
  if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    *target = OutputTarget::kRegularFile;
    return true;
  }
  if (!RealPath(path, resolved, error)) return false;
  *target = OutputTarget::kLinkToRegularFile;
  return true;
}

const char* NullDevice() { return "NUL"; }

OutputFile::~OutputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

OutputFile::Created OutputFile::CreateNew(const std::string& path, std::string* error) {
  Close(error);
  // CREATE_NEW tests for the name and creates it in one step, so two processes cannot both get the
  // same file. Sharing mode 0 keeps others from opening it while it is written, and also means
  // that it must be closed before MoveOver can rename it.
  const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    handle_ = reinterpret_cast<intptr_t>(file);
    return Created::kOk;
  }
  const DWORD failure = ::GetLastError();
  *error = ErrorText(failure);
  return failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS ? Created::kExists
                                                                         : Created::kFailed;
}

bool OutputFile::OpenExisting(const std::string& path, std::string* error) {
  Close(error);
  const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = ErrorText(::GetLastError());
    return false;
  }
  // The test is made on the opened handle, so a regular file that took the name after
  // ExamineOutput looked is still caught. `handle_` is set only afterwards, so a refusal leaves
  // the object closed.
  if (KindOfHandle(file) == Kind::kFile) {
    ::CloseHandle(file);
    *error = "it changed while being opened";
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool OutputFile::CopyPermissions(const std::string&, std::string*) { return true; }

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  // WriteFile may take less than it was offered, so the loop advances by what was written. A call
  // that writes nothing counts as a failure, or the loop would not end. With size 0 nothing is
  // called and the result is true.
  while (size > 0) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, ask, &n, nullptr) || n == 0) {
      *error = ErrorText(::GetLastError());
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

bool OutputFile::Close(std::string* error) {
  if (handle_ == -1) return true;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Cleared before the close, so that a failed close is not tried again on the same handle by the
  // destructor. Closing an object with nothing open succeeds.
  handle_ = -1;
  if (!::CloseHandle(file)) {
    *error = ErrorText(::GetLastError());
    return false;
  }
  return true;
}

bool MoveOver(const std::string& from, const std::string& to, std::string* error) {
  // WRITE_THROUGH makes the call return only once the move has reached the disk.
  // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of becoming a
  // copy; `from` must lie on the volume of `to`.
  if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *error = ErrorText(::GetLastError());
  return false;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(SystemPath(path).c_str()) != 0; }

bool WriteStandardOutput(const std::string& bytes, std::string* error) {
  // The bytes below go straight to the handle, past the buffers of std::cout and stdout. Without
  // these two flushes, text printed earlier could come out after them.
  std::cout.flush();
  std::fflush(stdout);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds for a console and fails for a file or pipe, so it serves as the test;
  // the mode itself is not used.
  if (::GetConsoleMode(out, &mode)) {
    // A console shows text only: through std::cout's wide output.
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
    if (!std::cout) *error = "the console refused the text";
    return static_cast<bool>(std::cout);
  }
  const char* data = bytes.data();
  size_t size = bytes.size();
  // Same pattern as OutputFile::Write: pieces of at most 1 GiB, partial writes continued, and a
  // write of nothing taken as a failure.
  while (size > 0) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::WriteFile(out, data, ask, &n, nullptr) || n == 0) {
      *error = ErrorText(::GetLastError());
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

const char* TrustedFolderRule() {
  return "is no link or junction, is owned by the account running it, SYSTEM or the Administrators, and "
         "that nobody else may write";
}

std::string FolderTrustState(const std::string& path) {
  // The attributes are those of the path itself, not of a link's target, so the reparse bit is
  // visible here. A path without it, or one whose attributes cannot be read, gets the fixed text
  // below; owner and access list are not examined here.
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return "a link or junction";
  return "its owner or access list";
}

}  // namespace os
}  // namespace avcache
