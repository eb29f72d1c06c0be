// The platform seam: the only OS operations the library uses, shaped after the
// Win32 calls they stand for. Exactly one backend (posix/ or win32/)
// implements every function declared below; nothing outside src/platform
// includes an OS header.
//
// Paths are passed in Windows form ("\" separators, drive letters, "\\?\"
// prefix); the backend converts them at the system call, passing a path up
// to its first zero code unit as the zero-terminated Win32 functions see it.
// A call that can fail returns a Status, built by the backend at the system
// call that failed from that call's own error: its osError() is the Win32
// error code (e.g. 2 file not found, 5 access denied, 80 file exists; the
// POSIX backend maps errno to these), its code() kNotFound for file and path
// not found, its step() the backend's name for what failed. A caller that
// reports a step of its own keeps code and number with WithStep. A value the
// call yields goes to one out-parameter, which is meaningful only when the
// Status is ok. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/status.h"
#include "platform/threadannotations.h"

namespace UQ {
namespace Platform {

// ---- Files and folders -------------------------------------------------------

constexpr uint32_t kFileAttributeReadOnly = 0x00000001u;
constexpr uint32_t kFileAttributeDirectory = 0x00000010u;
constexpr uint32_t kFileAttributeNormal = 0x00000080u;

// Access, sharing and creation values of CreateFileW.
constexpr uint32_t kAccessRead = 0x80000000u;
constexpr uint32_t kAccessWrite = 0x40000000u;
// FILE_APPEND_DATA alone: every write goes to the end of the file, whatever
// the position (POSIX: O_APPEND).
constexpr uint32_t kAccessAppend = 0x00000004u;
// DELETE: lets File::DeleteOpened delete the file through the handle. POSIX
// needs no right on the file itself and ignores it.
constexpr uint32_t kAccessDelete = 0x00010000u;
constexpr uint32_t kShareRead = 0x1u;
constexpr uint32_t kShareWrite = 0x2u;
constexpr uint32_t kShareDelete = 0x4u;
constexpr uint32_t kCreateNew = 1;         // fails when the file exists
constexpr uint32_t kCreateAlways = 2;      // creates or truncates
constexpr uint32_t kOpenExisting = 3;      // fails when the file is missing
constexpr uint32_t kOpenAlways = 4;        // opens or creates, keeps content
constexpr uint32_t kTruncateExisting = 5;  // opens and truncates an existing file

// Seek origins of SetFilePointerEx.
constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

// ---- Trust in the file system -------------------------------------------------
//
// A privileged host must not read settings from, or write into, a place that
// another user prepared. File::Open's options and TrustedFolder carry the
// checks, the same on both backends; whatever fails one is refused with
// kErrorAccessDenied and treated by the caller like a file or folder that is
// not there.

// Options of File::Open and File::OpenIn.
// A final symbolic link or reparse point is refused instead of followed
// (FILE_FLAG_OPEN_REPARSE_POINT; O_NOFOLLOW).
constexpr uint32_t kOpenNoFollow = 0x1u;
// Only a regular file is opened: a folder, FIFO, device or socket is refused,
// and opening one never blocks (O_NONBLOCK; on Windows only a disk file).
constexpr uint32_t kOpenRegularOnly = 0x2u;
// A file with more than one name (a planted hard link) is refused.
constexpr uint32_t kOpenSingleLink = 0x4u;
// A file this open creates is accessible to SYSTEM, the Administrators and
// the current user only (POSIX: mode 0600); an existing file keeps its own.
constexpr uint32_t kOpenPrivate = 0x8u;
constexpr uint32_t kOpenSafe = kOpenNoFollow | kOpenRegularOnly;

// ---- Folders held open -------------------------------------------------------

// A folder held open while files are opened in it, so that the folder the
// files lie in stays the one that was opened, whatever happens to its path
// meanwhile (Windows: the handle does not share delete, so the folder cannot
// be renamed or replaced; POSIX: files are opened, renamed and deleted
// relative to the held descriptor). No trust check: a folder that a plain
// path names is held (see TrustedFolder for one that must pass the checks).
// Movable, not copyable; the destructor closes it. Not safe for concurrent
// Open or Close; the const calls may run on several threads at once.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder `path` (Windows form; links and junctions on the way
  // and at its end are followed, as by any path), closing one held before.
  // Needs no more right on the folder than opening a file in it does
  // (POSIX: search permission). A missing folder fails with the error an
  // open of a file in it gets (POSIX: file not found; Windows: path not
  // found); a file at that name fails with path not found.
  Status Open(const std::u16string& path);
  bool IsOpen() const { return handle_ != kNoHandle; }
  // The path it was opened by, in Windows form without trailing separator.
  const std::u16string& path() const { return path_; }
  void Close();

  // ReplaceFileAtomic for two names (single path components) in this
  // folder: the same contract (one step, a read-only destination replaced,
  // a folder on either side refused, Windows' wait for a destination held
  // open), done inside the held folder (POSIX: renameat relative to the
  // descriptor; Windows: the held folder's path, which cannot be swapped).
  // The caller makes it durable with Sync. Counts as a move for fault
  // injection, once per call.
  Status ReplaceAtomically(const std::u16string& from, const std::u16string& to) const;
  // Deletes the file `name` in this folder, read-only or not (Windows
  // clears the attribute first and puts it back when the delete still
  // fails); a folder at the name is refused and stays. A final link is
  // deleted itself, not its target. Counts as a delete for fault injection.
  Status RemoveFileNamed(const std::u16string& name) const;
  // The attribute word of what lies at `name` in this folder, following a
  // final link as QueryFileAttributes does. Counts as an attribute query
  // for fault injection.
  Status QueryAttributesOf(const std::u16string& name, uint32_t* attributes) const;
  // Makes the renames and creations in this folder durable, as
  // SyncDirectory does for a path. Counts as a flush for fault injection.
  Status Sync() const;

 private:
  friend class File;
  friend class FileLock;
  friend class TrustedFolder;
  static constexpr intptr_t kNoHandle = -1;
  // The file `name` in this folder, in Windows form; empty without memory.
  std::u16string PathOf(const std::u16string& name) const;
  intptr_t handle_ = kNoHandle;  // a descriptor on POSIX, a HANDLE on Windows
  std::u16string path_;
};

// A Folder held open from its check to its last use, so that its path keeps
// naming the folder that was checked. Trusted means: a folder itself,
// not a symbolic link or reparse point; owned by the current user or the
// system's administrators (Windows: SYSTEM, Administrators, TrustedInstaller;
// POSIX: root or the effective user); and nobody else may write it (Windows:
// no allowed entry grants another principal write, append, delete-child,
// WRITE_DAC or WRITE_OWNER; POSIX: no group or other write bit, sticky or
// not). Movable, not copyable; the destructor closes it.
class TrustedFolder {
 public:
  TrustedFolder() = default;
  TrustedFolder(TrustedFolder&& other) noexcept = default;
  TrustedFolder& operator=(TrustedFolder&& other) noexcept = default;
  TrustedFolder(const TrustedFolder&) = delete;
  TrustedFolder& operator=(const TrustedFolder&) = delete;

  // Opens and checks the folder `path` (Windows form), closing one held
  // before. Fails when it is missing (its error) or not trusted
  // (kErrorAccessDenied).
  Status Open(const std::u16string& path);
  // Opens and checks the folder `name` (one path component) inside
  // `parent`. When it is missing and `create` is set, creates it first,
  // accessible to SYSTEM, the Administrators and the current user only
  // (POSIX: mode 0700), then checks whatever is there.
  Status OpenChild(const TrustedFolder& parent, const std::u16string& name, bool create);
  bool IsOpen() const { return folder_.IsOpen(); }
  // The path it was opened by, in Windows form without trailing separator.
  const std::u16string& path() const { return folder_.path(); }
  // The held folder, for opening files in it.
  const Folder& folder() const { return folder_; }
  void Close() { folder_.Close(); }

 private:
  Folder folder_;  // open only once it passed the checks
};

// Which file a handle has open: the volume and the file's number on it
// (POSIX: st_dev and st_ino; Windows: the volume serial number and the file
// index). Equal identities name the same file; a file replaced by a rename
// has a new one.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
// An open file (CreateFileW and the handle calls). Owns its handle; the
// destructor closes it. Movable, not copyable. Not safe for concurrent use.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` with CreateFileW semantics. `share` is enforced on Windows
  // (an open that conflicts with another handle's sharing fails with a
  // sharing violation, 32); the POSIX backend accepts it for fidelity and
  // does not enforce it. Closes a file held
  // before. Creating or truncating counts as a write for fault injection.
  // Opening a read-only file for writing or truncation fails (access denied),
  // whatever the process's privileges; a folder cannot be opened.
  // `options` are the kOpen* checks above; a file that fails one is closed
  // again (a file the open created stays) and the open fails with
  // kErrorAccessDenied.
  Status Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t creation,
              uint32_t options = 0);
  // Open for the file `name` (one path component) inside a held folder, so
  // that the file lies in the folder that was opened (or checked).
  Status OpenIn(const Folder& folder, const std::u16string& name, uint32_t access, uint32_t share,
                uint32_t creation, uint32_t options);
  Status OpenIn(const TrustedFolder& folder, const std::u16string& name, uint32_t access, uint32_t share,
                uint32_t creation, uint32_t options) {
    return OpenIn(folder.folder(), name, access, share, creation, options);
  }
  bool IsOpen() const { return handle_ != kNoHandle; }
  // Deletes the file this object has open, through the handle, so that
  // nothing else is deleted when its name was swapped meanwhile: Windows
  // marks the handle's file for deletion (FileDispositionInfo; the file must
  // have been opened with kAccessDelete; a read-only attribute is cleared
  // first); POSIX removes the name it was opened by only while that name
  // still is this file. Counts as a delete for fault injection. The handle
  // stays open; the file is gone once every handle is closed.
  Status DeleteOpened();
  void Close();

  // ReadFile: reads up to `size` bytes; `*done` receives the count (0 at end
  // of file, which is success).
  Status Read(void* buffer, uint32_t size, uint32_t* done);
  // WriteFile: writes all `size` bytes or fails; `*done` receives the count.
  Status Write(const void* data, uint32_t size, uint32_t* done);
  // SetFilePointerEx. `newPosition` may be null.
  Status Seek(int64_t offset, int origin, uint64_t* newPosition);
  // GetFileSizeEx.
  Status GetSize(uint64_t* size);
  // The identity of the open file (fstat; GetFileInformationByHandle), and
  // (optional) when it was last written, in the platform's own units
  // (POSIX: nanoseconds since 1970; Windows: 100 ns since 1601): only for
  // telling which of two files was written later.
  Status GetIdentity(FileIdentity* identity, uint64_t* lastWritten = nullptr);
  // FlushFileBuffers: the data has reached the disk when this returns ok.
  Status Flush();

 private:
  // A descriptor on POSIX, a HANDLE on Windows; both use -1 for none.
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;
  std::u16string path_;  // as opened; names the file for fault injection
};

// GetFileAttributesW: the attribute word of a file or folder.
Status QueryFileAttributes(const std::u16string& path, uint32_t* attributes);
// GetFileAttributesExW: attributes and size of a file or folder (either
// output may be null).
Status QueryFileAttributesEx(const std::u16string& path, uint32_t* attributes, uint64_t* size);
// SetFileAttributesW. Only the read-only bit has an effect on POSIX. The
// all-ones word (INVALID_FILE_ATTRIBUTES) is refused as an invalid parameter.
Status ChangeFileAttributes(const std::u16string& path, uint32_t attributes);
// CreateDirectoryW: creates one folder; fails when it exists or its parent is missing.
Status MakeDirectory(const std::u16string& path);
// DeleteFileW: deletes a file; fails for a read-only file and for a folder.
Status RemoveFile(const std::u16string& path);

constexpr uint32_t kMoveReplaceExisting = 0x1u;
constexpr uint32_t kMoveCopyAllowed = 0x2u;
constexpr uint32_t kMoveWriteThrough = 0x8u;
// MoveFileW: renames; fails when `to` exists. Like MoveFileW, a file is
// copied (and the source deleted) when the two paths are on different volumes.
Status RenameFile(const std::u16string& from, const std::u16string& to);
// MoveFileExW with the flags above. Replacing a read-only destination fails,
// as on Windows. Write-through makes the move durable before returning.
Status MoveFileWithFlags(const std::u16string& from, const std::u16string& to, uint32_t flags);

// FindFirstFileW/FindClose: the first entry matching `pattern` ("*" and "?"
// in its last component only).
struct FindData {
  std::u16string name;  // last component of the entry found
  uint32_t attributes = 0;
  uint64_t size = 0;
};
Status FindFirstEntry(const std::u16string& pattern, FindData* found);

// Makes a completed rename or creation inside `folder` durable. POSIX syncs
// the folder; on Windows there is nothing to do.
Status SyncDirectory(const std::u16string& folder);

// A lock that processes take on a lock file, to serialise work on the files
// beside it: flock(2) on POSIX, LockFileEx on the file's first byte on
// Windows, so every process of the user (whatever its width) takes the same
// lock. The system drops a dead holder's lock. Each object is one holder:
// two objects exclude each other also within one process. The lock file is
// never deleted (deleting it races with processes about to lock it). Not
// safe for concurrent use of one object.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the lock file `path`, creating it when missing, accessible to the
  // current user only (POSIX: mode 0600; Windows: SYSTEM, the Administrators
  // and the current user). Refused with kErrorAccessDenied, the file left as
  // it is, unless it is a regular file with one name, not reached through a
  // final link, owned by the current user and open to nobody else (POSIX:
  // the effective user, no group or other permission bit; Windows: owned by
  // the user, SYSTEM, the Administrators or TrustedInstaller, and nobody
  // else may write it). The handle is close-on-exec and not inherited by
  // child processes. Closes a lock file held before.
  Status Open(const std::u16string& path);
  // The same for the lock file `name` (one path component) in a held
  // folder.
  Status OpenIn(const Folder& folder, const std::u16string& name);
  bool IsOpen() const { return handle_ != kNoHandle; }
  // Takes the lock, waiting at most `timeoutMs` milliseconds for another
  // holder to let go. Fails with kErrorTimeout when it did not, or with the
  // system's error. Not re-entrant: a holder must Unlock first.
  Status Lock(uint32_t timeoutMs);
  void Unlock();
  // Unlocks and closes.
  void Close();

 private:
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;  // a descriptor on POSIX, a HANDLE on Windows
  bool locked_ = false;
};

// How long ReplaceFileAtomic waits, at most, for a destination another
// process holds open (Windows only).
constexpr uint32_t kReplaceBusyWaitMilliseconds = 1000;
// Replaces the file at `to` by the file `from` on the same volume in one step
// of the file system: at every moment, across a crash too, `to` names either
// its former file or `from`'s, never nothing (POSIX rename(2); MoveFileExW
// with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH, never copied).
// A read-only file at `to` is replaced as well (POSIX: rename ignores the
// mode; Windows: the attribute is cleared first, and put back when the move
// fails). Nothing at `to`: `from` is renamed. Refused, with nothing moved:
// `from` a folder or `to` a folder (kErrorAccessDenied), the two on
// different volumes (kErrorNotSameDevice). On Windows a destination that
// another process holds open refuses the move (access denied or a sharing
// violation) until it is closed: the move is retried for up to
// kReplaceBusyWaitMilliseconds before that error is reported. The folder's
// new entry is made durable by a SyncDirectory afterwards. Counts as a move
// for fault injection, once per call.
Status ReplaceFileAtomic(const std::u16string& from, const std::u16string& to);

// ---- Modules -----------------------------------------------------------------

using ModuleHandle = void*;
// VirtualQuery's allocation base: the module that holds `address`. Fails
// (kErrorModuleNotFound) for an address that lies in no module.
Status ModuleFromAddress(const void* address, ModuleHandle* module);
// GetModuleFileNameW: full path of `module` (null: the process executable).
// Fails when the path and its terminator need more than `capacity` units.
// The POSIX backend returns the real path with "/" turned into "\"
// ("/opt/x/lib.so" gives "\opt\x\lib.so"), so that the library's path
// helpers can cut it at the last "\"; path conversion maps it back.
Status ModuleFileName(ModuleHandle module, uint32_t capacity, std::u16string* path);
// The folder that stands in for "Data" beside the library, when the platform
// lets the environment move it; a Status with kNotFound when it does not.
// POSIX: the variable UQ_DATA_DIR when set and not empty, in the library's
// path form ("/" turned into "\\"), since a packaged library lives in a
// system folder (not set: kErrorEnvironmentVariableNotFound). Windows: never
// (the data folder is always beside the DLL; no system error).
Status DataFolderOverride(std::u16string* folder);
// LoadLibraryW: the module of that name, loading it when needed. A bare name
// is a system library: Windows loads it from the system folder only, never
// from the program's folder or the search path.
Status LoadModule(const std::u16string& name, ModuleHandle* module);
// GetProcAddress: the entry point `name` of `module`.
Status ModuleSymbol(ModuleHandle module, const char* name, void** symbol);

// Called by the backend's load notification (process attach) with the
// library's own module. Defined by the component, not by the backend.
void OnLibraryLoaded(ModuleHandle module);

// The system library `name` (e.g. u"Advapi32.dll") from the process-wide
// library cache: loaded on first use, never unloaded; LoadModule's failure
// when it cannot be loaded. Defined by the library cache (uqlibrarycache.cpp),
// shared by both backends: the Win32 backend looks its run-time entry points
// up through it.
Status CachedSystemLibrary(const std::u16string& name, ModuleHandle* module);

// ---- Environment and shell ---------------------------------------------------

// GetEnvironmentVariableW: the variable's value (`value` may be null). A
// variable that is not set fails with kNotFound and
// kErrorEnvironmentVariableNotFound (203); an empty value is set.
Status EnvironmentVariable(const std::u16string& name, std::u16string* value);
// How ExpandEnvironmentText writes a variable's value: as the environment
// holds it, or in the library's path form, for a text that names a path.
enum class ExpandedValue { kAsWritten, kAsPath };
// ExpandEnvironmentStringsW: expands %NAME% references in the zero-terminated
// `source`; an unknown name stays as written. `*needed` receives the units
// the full result needs, terminator included. The result is written when
// that fits `capacity`; a smaller capacity (0 too) is a size query and still
// ok, and what it leaves in `destination` is not defined (Windows may write a
// part). With kAsPath a value that is a system path is written in the
// library's form, so that it can be found in the paths hosts hand in: POSIX
// turns its "/" into "\"; Windows values are in that form already.
Status ExpandEnvironmentText(const char16_t* source, char16_t* destination, uint32_t capacity,
                             uint32_t* needed, ExpandedValue value = ExpandedValue::kAsWritten);
// The shell's special-folder lookup for the roaming application-data folder
// (CSIDL 26). Fails when it is unavailable.
Status ShellAppDataFolder(std::u16string* path);

// ---- Time and identity -------------------------------------------------------

// _time64: seconds since 1970-01-01 UTC.
int64_t CurrentTimeSeconds();
struct LocalTime {
  uint16_t year, month, day, hour, minute, second, milliseconds;
};
// GetLocalTime.
LocalTime LocalTimeNow();
uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// ---- Memory ------------------------------------------------------------------

// Runs of pages start at multiples of this (the allocation granularity of
// Windows), so that a block inside a run finds the run's first bytes by
// rounding its address down.
constexpr size_t kPageRunAlignment = 64 * 1024;
// VirtualAlloc (reserve and commit, read-write): `bytes` (a multiple of
// kPageRunAlignment) of zeroed memory starting at a multiple of
// kPageRunAlignment, in `*run` (null on failure: kOutOfMemory when there is
// none, kErrorInvalidParameter for a size that is not such a multiple).
// Pages take physical memory only once touched; with `touchNow` the POSIX
// backend maps them in at once, all together, for a caller that fills the
// whole run right away (cheaper than a fault per page; Windows takes the
// pages as they are touched). Never throws.
Status AllocatePageRun(size_t bytes, void** run, bool touchNow = false);
// VirtualFree (release): gives a run back to the system whole; `bytes` as
// allocated. Null does nothing.
void FreePageRun(void* run, size_t bytes);

// ---- Text --------------------------------------------------------------------

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;
// MultiByteToWideChar without flags: invalid UTF-8 becomes U+FFFD. With
// `capacity` 0 `*units` receives the units needed; otherwise the units
// written. A result that does not fit fails (kErrorInsufficientBuffer) and
// writes nothing. `length` -1 means up to and including the terminating
// zero; `length` 0 and other bad arguments fail (kErrorInvalidParameter).
Status MultiByteToWide(uint32_t codePage, const char* source, int length, char16_t* destination, int capacity,
                       int* units);
// WideCharToMultiByte without flags, the code page's default character for
// unmappable characters. Same conventions as MultiByteToWide.
Status WideToMultiByte(uint32_t codePage, const char16_t* source, int length, char* destination, int capacity,
                       int* units);

// towupper/towlower per code unit as in the C locale (ASCII letters only),
// whatever locale the host has set.
inline char16_t ToUpperC(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
inline char16_t ToLowerC(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// ---- Synchronisation ---------------------------------------------------------

// A Windows critical section: re-entrant on the owning thread. A capability
// for the thread-safety analysis; hold it with ScopedHold so the analysis
// sees the hold.
#if defined(_WIN32)
// The system's CRITICAL_SECTION, defined by the Win32 backend. Its storage is
// kept here as opaque words (the backend checks the size), so that no OS
// header reaches the rest of the library.
class UQ_CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() UQ_ACQUIRE();
  void Leave() UQ_RELEASE();
  // BasicLockable, so std::lock_guard works.
  void lock() UQ_ACQUIRE() { Enter(); }
  void unlock() UQ_RELEASE() { Leave(); }

 private:
  alignas(8) unsigned char storage_[48];
};
#else
class UQ_CAPABILITY("mutex") CriticalSection {
 public:
  void Enter() UQ_ACQUIRE() { mutex_.lock(); }
  void Leave() UQ_RELEASE() { mutex_.unlock(); }
  // BasicLockable, so std::lock_guard works.
  void lock() UQ_ACQUIRE() { Enter(); }
  void unlock() UQ_RELEASE() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};
#endif

// A cross-process lock named by a text (CreateMutexW and its waits). Usable
// by the owning user only: another user's process cannot open it. A holder
// that dies releases it; the next waiter sees it as abandoned. Within one
// process the lock also excludes other threads. Not re-entrant.
class NamedMutex {
 public:
  enum class WaitResult { kAcquired, kAbandoned };
  NamedMutex();
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates or opens the lock; `alreadyExisted` (optional) tells whether it
  // was there before. Closes a lock held before. An empty name gives a lock
  // private to this object. On POSIX the lock is a file in a folder only the
  // user can enter; it persists, so "there before" means created earlier.
  Status Create(const std::u16string& name, bool* alreadyExisted);
  bool IsOpen() const { return handle_ != kNoHandle; }
  // Waits without time-out; `*result` (optional) tells whether the lock was
  // acquired plainly or from a holder that died. Fails when the lock is not
  // open or the calling thread holds it already.
  Status Wait(WaitResult* result);
  // Releases the lock when the calling thread holds it; otherwise nothing.
  void Release();
  void Close();

 private:
  struct State;  // the backend's
  static constexpr intptr_t kNoHandle = -1;
  intptr_t handle_ = kNoHandle;
  std::unique_ptr<State> impl_;  // set while the lock is open
};

}  // namespace Platform
}  // namespace UQ

// Runs an object's constructor before every ordinary static initialiser of
// the module (the logger must exist before the load notification).
#if defined(_MSC_VER)
#define UQ_EARLY_INIT
#else
#define UQ_EARLY_INIT __attribute__((init_priority(101)))
#endif
