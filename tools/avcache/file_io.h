// The tool's own reads and writes of whole files, through the tool's
// platform seam (platform/tool/tool_platform.h; the library's readers,
// which the file commands call by path, do their own). Every failure is a
// ToolError with the system's reason, exit code kExitCannotRun.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace avcache {

// The whole file ("cannot read PATH: reason"; a folder gives the system's
// "Is a directory").
std::string ReadWholeFile(const std::string& path);
// Throws as ReadWholeFile when `path` cannot be opened for reading, for an
// input that a library reader opens by path itself: a missing or
// unreadable input is then told from one that fails the reader's checks.
void RequireReadable(const std::string& path);

// Calls visit(line, "FILE:NUMBER") for every line of the list or settings
// file `file` that is not blank or a comment (# first), the line trimmed
// (Trim). Throws as ReadWholeFile, and whatever `visit` throws.
void ForEachListLine(const std::string& file,
                     const std::function<void(const std::string& line, const std::string& place)>& visit);

// Whether an output path names standard output ("-", as GNU tools read it).
bool IsStandardOutput(const std::string& path);
// Where a subcommand reports what it wrote to `output`: standard error when
// the output itself goes to standard output, so the two do not mix.
std::ostream& ReportStream(const std::string& output);

// Writes `bytes` to the output `path`:
// - "-": standard output, in binary (no "\n" becomes "\r\n");
// - an existing file that is no regular file (a device, FIFO or socket, or
//   a link to one; on Windows NUL and CON): opened and written to
//   directly, never replaced;
// - a regular file, or a link to one: a new file beside the file the link
//   resolves to, created exclusively under a fresh name (nothing planted
//   there is written through), given that file's permission bits (POSIX) and renamed
//   over it, so the link stays and the file is replaced whole;
// - nothing there: a new file made the same way;
// - a link whose target is missing: refused, as nothing says where to write.
void WriteWholeFile(const std::string& path, const std::string& bytes);

// A file of the tool's own under the temporary folder ($TMPDIR, else /tmp;
// Windows: the user's temporary folder), created exclusively and holding
// `bytes`; removed by the destructor.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& stem, const std::string& bytes);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace avcache
