// File-system helpers shared by the backend's file-system sources.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace UQ {
namespace Platform {
namespace Posix {

// The attribute word for a stat mode (never 0: a plain file is "normal").
uint32_t AttributesFromMode(mode_t mode);
// No write permission bit at all.
bool IsReadOnlyMode(mode_t mode);
// fsync of a folder; a file system that cannot sync folders counts as success.
Status SyncPosixFolder(const std::string& folder);
// SyncPosixFolder of the folder holding `posixPath`.
Status SyncFolderOf(const std::string& posixPath);

}  // namespace Posix
}  // namespace Platform
}  // namespace UQ
