// The log's place on drive C: the root folder that holds the configuration
// document, its "Log" folder and the executable's folder below that. A
// privileged host must not read settings from, or append records to, a
// place another user prepared, so each folder is used only when it passes
// the platform's trust check (no link, a trusted owner, nobody else may
// write) and is held open from then on; a folder that fails is treated as
// absent, which leaves logging off. Not safe for concurrent changes: the
// logger opens the tree during its initialisation and only reads it after.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/status.h"

namespace UQ {

class LogTree {
 public:
  LogTree() = default;
  LogTree(const LogTree&) = delete;
  LogTree& operator=(const LogTree&) = delete;

  // Opens and checks the root `path`. The system's error when it is missing
  // (kNotFound) or not trusted (access denied).
  Status OpenRoot(const std::u16string& path);
  // Opens the document `name` in the root for reading, refused unless it is
  // a regular file (no link, FIFO or device). The system's error when it
  // cannot be had.
  Status OpenInRoot(const std::u16string& name, Platform::File* file) const;
  // Opens, creating them when missing (for SYSTEM, the Administrators and
  // the current user only), the root's "Log" folder and its folder `exeName`.
  // The system's error when either cannot be made or is not trusted.
  Status OpenLogFolders(const std::u16string& exeName);
  // The executable's log folder in the library's path form; empty until
  // OpenLogFolders succeeded.
  const std::u16string& logFolderPath() const { return exeFolder_.path(); }
  // Opens the log file `name` in the executable's folder for appending,
  // creating it (private, as the folders) when missing; refused unless it is
  // a regular file with one name. The system's error when it cannot be had.
  Status OpenLogFile(const std::u16string& name, Platform::File* file) const;
  // The same checks and access for a log file elsewhere (a test's path).
  static Status OpenLogFileAt(const std::u16string& path, Platform::File* file);

 private:
  static constexpr uint32_t kLogFileOptions =
      Platform::kOpenSafe | Platform::kOpenSingleLink | Platform::kOpenPrivate;
  // Held, so the paths below keep naming the folders that were checked.
  Platform::TrustedFolder root_;
  Platform::TrustedFolder logFolder_;
  Platform::TrustedFolder exeFolder_;
};

}  // namespace UQ
