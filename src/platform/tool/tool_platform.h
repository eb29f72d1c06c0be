// The tool's part of the platform seam: what the avcache tool needs from the
// system beyond the library's own seam (platform/platform.h). Exactly one
// backend (tool/posix/ or tool/win32/) implements every function below;
// avcache's subcommands include no OS header.
//
// Paths here are the system's own paths as UTF-8 text, as the user typed them:
// on POSIX the bytes as they are ("/" separators); on Windows the UTF-8 form
// of the wide path ("\" or "/" separators, drive letters), turned into the
// wide form at the call, with the long-path prefix "\\?\" added where a path
// is longer than the classic limit, so that names outside the ANSI code page
// and paths of any length work. Functions never throw but for lack of
// memory; failures come back with the system's reason as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace avcache {
namespace os {

// ---- The process -------------------------------------------------------------

// The command line as UTF-8 texts, argv[0] included. Windows reads the wide
// command line (argv holds ANSI text, which loses every name outside the
// code page); POSIX returns argv.
std::vector<std::string> Arguments(int argc, char** argv);

// Run once at start, before anything is written. Standard output and error
// pass bytes unchanged (Windows: binary mode, so no "\n" becomes "\r\n");
// a stream that is a console shows UTF-8 text through the console's wide
// output (WriteConsoleW), while a pipe or file receives the UTF-8 bytes.
void SetUpStandardStreams();

enum class Stream { kOut, kErr };
// The stream is a terminal (a console on Windows).
bool IsTerminal(Stream stream);
// The stream is a terminal that redraws a line on "\r" followed by the
// escape "ESC [ K" (erase to the end of the line).
bool RedrawsLines(Stream stream);

// The folder of the running program's own file, without trailing separator;
// empty when it cannot be found.
std::string ExecutableFolder();

// ---- Paths -------------------------------------------------------------------

// The separator this system writes between path components.
extern const char kSeparator;
bool IsSeparator(char c);
// The last component of `path` (after the last separator); all of it when it
// has none.
std::string FileNameOf(const std::string& path);
// `path` made absolute against the current folder and lexically normal ("."
// and ".." components resolved as text), without a trailing separator unless
// it is a root. `path` itself when that fails.
std::string AbsolutePath(const std::string& path);
// The absolute path with every link resolved; false (with the reason) when
// the path does not exist.
bool RealPath(const std::string& path, std::string* real, std::string* error);
// The folder for temporary files, without trailing separator.
std::string TemporaryFolder();
// A path in the library's form (platform/platform.h: Windows form, "\"
// separators; on POSIX drive "c:" mapped as the library maps it) as this
// system names it, so that the tool shows what the library opens.
std::string NativePathOfLibraryPath(const std::u16string& libraryPath);

// ---- What is at a path ---------------------------------------------------------

enum class Kind {
  kMissing,
  kFolder,
  kFile,  // a regular file
  kFifo,
  kCharDevice,
  kBlockDevice,
  kSocket,
  kOther,
  kDanglingLink,  // a link whose target is missing
};
// What `path` names, following links. kMissing (or kDanglingLink) comes with
// the reason in `error`, as does a path that cannot be examined (kMissing,
// with a reason other than "no such file or folder").
Kind KindOf(const std::string& path, std::string* error);
// "a folder", "a FIFO", "a character device", ...
const char* KindText(Kind kind);

enum class Access { kMissing, kReadable, kNotReadable };
// Whether this process could read the file, or list the folder, at `path`.
Access AccessOf(const std::string& path);

// One entry of a folder, as the scan walk takes it.
struct FolderEntry {
  enum class Type {
    kFolder,        // a folder itself (not a link to one): entered
    kFile,          // a regular file, or a link to one
    kLinkedFolder,  // a link (or junction) to a folder: not entered, since a link can make a loop
    kDanglingLink,  // a link whose target is missing
    kOther,         // FIFOs, devices, sockets: passed over
  };
  std::string name;
  Type type = Type::kOther;
};
// The entries of `folder` ("." and ".." left out), in no particular order;
// false with the reason when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* error);

// ---- Files ---------------------------------------------------------------------

// A file opened for reading only when it is a regular file, without blocking
// (a FIFO without a writer or a device must not hold up a scan). Owns its
// handle. Not safe for concurrent use.
class InputFile {
 public:
  enum class Result { kOk, kNotRegular, kFailed };
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // kNotRegular names the kind in `error` ("not a regular file (a FIFO)").
  Result Open(const std::string& path, std::string* error);
  // Up to `size` bytes; `*done` 0 at the end of the file.
  bool Read(void* buffer, size_t size, size_t* done, std::string* error);
  uint64_t size() const { return size_; }

 private:
  intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
  uint64_t size_ = 0;
};

// The whole file; false with the reason.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

// Opens `path` for reading as a library reader will, without blocking, to
// tell a missing or unreadable input (false, with the system's reason; a
// folder gives "Is a directory") from one the reader refuses.
bool CheckReadable(const std::string& path, std::string* error);

// What an output path names, as a writer must treat it.
enum class OutputTarget {
  kNothing,            // nothing there: a new file
  kRegularFile,        // replaced whole
  kLinkToRegularFile,  // the file the link resolves to is replaced; the link stays
  kNotRegularFile,     // a device (Windows: NUL, CON), FIFO or socket: written to, never replaced
  kDanglingLink,       // nothing says where to write
};
// False with the reason when the path cannot be examined. `resolved`
// receives the file a link resolves to.
bool ExamineOutput(const std::string& path, OutputTarget* target, std::string* resolved, std::string* error);
// The device that takes and drops every byte ("/dev/null", "NUL").
const char* NullDevice();

// A file opened for writing. Owns its handle; Close reports whether every
// byte reached the file. Not safe for concurrent use.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `path`, failing when anything is there (a link included, which
  // is never written through); kExists tells the caller to pick another name.
  enum class Created { kOk, kExists, kFailed };
  Created CreateNew(const std::string& path, std::string* error);
  // Opens what is at `path` for writing without replacing or truncating it:
  // a device (Windows: NUL, CON), a FIFO, a terminal. A regular file is
  // refused ("it changed while being opened": the caller looked first), since
  // writing into it would leave its old tail behind. A FIFO's open waits for
  // its reader, as a shell's redirection does.
  bool OpenExisting(const std::string& path, std::string* error);
  // Gives the new file the permission bits of the file at `from`, which it
  // replaces. Windows: nothing to do (the new file takes its folder's
  // inherited access list).
  bool CopyPermissions(const std::string& from, std::string* error);
  bool Write(const void* data, size_t size, std::string* error);
  bool Close(std::string* error);

 private:
  intptr_t handle_ = -1;
};

// Renames `from` over `to`, replacing a file there in one step.
bool MoveOver(const std::string& from, const std::string& to, std::string* error);
bool RemoveFile(const std::string& path);
// Writes `bytes` to standard output as they are (binary: no "\n" becomes
// "\r\n"), after what std::cout holds.
bool WriteStandardOutput(const std::string& bytes, std::string* error);

// ---- The shared library --------------------------------------------------------

// The library's file name ("libuqavcache.so.1", "uqavcache.dll").
const char* LibraryFileName();
// Loads the shared library at `path` (a bare name means the file in the
// current folder, never a search) and returns its handle, or null with the
// reason. A library built for another machine (the other Windows width) is
// named as such, before the loader is asked. Never unloaded.
void* LoadLibraryFile(const std::string& path, std::string* error);
// The path of the library at `path` as the library finds its own file once
// loaded (its module folder, where its data folder lies): POSIX the real
// path, links resolved; Windows the full path it is loaded by. `path` made
// absolute when it cannot be resolved.
std::string LoadedLibraryPath(const std::string& path);
// The exported function `name`, or null.
void* LibrarySymbol(void* library, const char* name);
// The version a library's file name carries ("1.0.0" of
// "libuqavcache.so.1.0.0"); empty when it carries none.
std::string LibraryVersionOfFile(const std::string& realPath);
// What the user should know about this process's view of `path` (the 32-bit
// tool on 64-bit Windows sees SysWOW64 where it names System32); empty
// when nothing. With an empty `path`, the note for the process in general.
std::string FileSystemViewNote(const std::string& path);

// ---- Places the library reads (where) ------------------------------------------

// How this platform finds the application-data folder and drive C, for the
// user who wonders where a file went.
const char* AppDataOrigin();
// Empty when drive C is the system's own.
const char* DriveCOrigin();
// What a folder the library trusts for its settings must be ("is no link, is
// owned by ..."), and what the folder at `path` is in those terms ("a
// link", "mode 0777").
const char* TrustedFolderRule();
std::string FolderTrustState(const std::string& path);
// "moved by UQ_DATA_DIR" and its like: how the library's data folder may be
// moved on this platform; empty when it cannot be.
const char* DataFolderMoveHint();

// ---- Text ----------------------------------------------------------------------

// A verdict name in the system's ANSI code page as UTF-8; text that is UTF-8
// already (the ANSI code page of a UTF-8 locale) is returned as it is.
std::string AnsiToUtf8(const std::string& ansi);

// ---- MD5 -----------------------------------------------------------------------

// MD5 fed in pieces: OpenSSL's libcrypto on POSIX, the system's own provider
// (CNG, bcrypt.dll) on Windows. One object hashes one message after another;
// not safe for concurrent use.
class Md5 {
 public:
  // ok() is false when the system offers no MD5.
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  bool ok() const { return impl_ != nullptr; }

  // Begins a message, forgetting any unfinished one.
  bool Start();
  bool Add(const void* data, size_t size);
  // Ends the message; Start begins the next.
  bool Finish(uint8_t digest[16]);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
}  // namespace avcache
