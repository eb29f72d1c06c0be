#include "file_io.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>

#include "platform/tool/tool_platform.h"
#include "text.h"

namespace avcache {
namespace {

ToolError CannotWrite(const std::string& path, const std::string& reason) {
  return ToolError("cannot write " + path + ": " + reason);
}

// A new file named `stem` and a suffix nobody else has, created
// exclusively (a link planted under that name fails the creation instead of
// being written through), as mkstemp does. False (with the reason) when no
// name could be had.
bool CreateUnique(const std::string& stem, os::OutputFile* out, std::string* path, std::string* error) {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", unsigned(entropy()), counter++ & 0xFFFFu);
    *path = stem + suffix;
    switch (out->CreateNew(*path, error)) {
      case os::OutputFile::Created::kOk:
        return true;
      case os::OutputFile::Created::kExists:
        continue;
      case os::OutputFile::Created::kFailed:
        return false;
    }
  }
  return false;
}

// Replaces the regular file `file` (or makes it) whole: a new file beside
// it, with the permission bits of the file it replaces (`replaces`), renamed
// over it. `shown` is the path the user named, for messages.
void ReplaceRegular(const std::string& shown, const std::string& file, bool replaces,
                    const std::string& bytes) {
  std::string tmp, error;
  os::OutputFile out;
  if (!CreateUnique(file, &out, &tmp, &error)) throw CannotWrite(shown, error);
  bool ok = (!replaces || out.CopyPermissions(file, &error)) && out.Write(bytes.data(), bytes.size(), &error);
  std::string closeError;
  if (!out.Close(&closeError) && ok) ok = false, error = closeError;
  if (ok && !os::MoveOver(tmp, file, &error)) ok = false;
  if (!ok) {
    os::RemoveFile(tmp);
    throw CannotWrite(shown, error);
  }
}

// Writes into what is there (a device, FIFO or socket), which is never replaced.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  std::string error;
  os::OutputFile out;
  if (!out.OpenExisting(path, &error) || !out.Write(bytes.data(), bytes.size(), &error) || !out.Close(&error))
    throw CannotWrite(path, error);
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::string bytes, error;
  if (!os::ReadWholeFile(path, &bytes, &error)) throw ToolError("cannot read " + path + ": " + error);
  return bytes;
}

void RequireReadable(const std::string& path) {
  std::string error;
  if (!os::CheckReadable(path, &error)) throw ToolError("cannot read " + path + ": " + error);
}

void ForEachListLine(const std::string& file,
                     const std::function<void(const std::string& line, const std::string& place)>& visit) {
  std::istringstream in(ReadWholeFile(file));
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    visit(trimmed, file + ":" + std::to_string(number));
  }
}

bool IsStandardOutput(const std::string& path) { return path == "-"; }

std::ostream& ReportStream(const std::string& output) {
  return IsStandardOutput(output) ? std::cerr : std::cout;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::string error;
  if (IsStandardOutput(path)) {
    if (!os::WriteStandardOutput(bytes, &error)) throw ToolError("cannot write to standard output: " + error);
    return;
  }
  os::OutputTarget target = os::OutputTarget::kNothing;
  std::string resolved;
  if (!os::ExamineOutput(path, &target, &resolved, &error)) throw CannotWrite(path, error);
  switch (target) {
    case os::OutputTarget::kNothing:
      ReplaceRegular(path, path, false, bytes);
      return;
    case os::OutputTarget::kRegularFile:
      ReplaceRegular(path, path, true, bytes);
      return;
    case os::OutputTarget::kLinkToRegularFile:
      ReplaceRegular(path, resolved, true, bytes);
      return;
    case os::OutputTarget::kNotRegularFile:
      WriteInPlace(path, bytes);
      return;
    case os::OutputTarget::kDanglingLink:
      throw ToolError("cannot write " + path + ": it is a link whose target is missing");
  }
}

TemporaryFile::TemporaryFile(const std::string& stem, const std::string& bytes) {
  const std::string folder = os::TemporaryFolder();
  std::string error;
  os::OutputFile out;
  if (!CreateUnique(folder + os::kSeparator + stem, &out, &path_, &error))
    throw ToolError("cannot make a temporary file in " + folder + ": " + error);
  std::string closeError;
  const bool written = out.Write(bytes.data(), bytes.size(), &error);
  if (!out.Close(&closeError) || !written) {
    os::RemoveFile(path_);
    throw ToolError("cannot write the temporary file " + path_ + ": " + (written ? closeError : error));
  }
}

TemporaryFile::~TemporaryFile() { os::RemoveFile(path_); }

}  // namespace avcache
