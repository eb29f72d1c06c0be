// Security descriptors for the Win32 backend: who the current user is, the
// access lists the backend gives the objects it creates, and the check that
// nobody but the current user and the system's administrators may write an
// existing file or folder. The functions live in Advapi32.dll, looked up at
// run time through the library cache; when one is missing, a descriptor is
// not built (the caller falls back to the system's default) and a check
// fails (the object is not trusted).
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {
namespace Win32 {

template <typename Function>
Function Advapi(const char* name) {
  return SystemFunction<Function>(u"Advapi32.dll", name);
}

// The current user's SID, read from the process token once at construction.
class CurrentUser {
 public:
  CurrentUser();
  // Null when the token could not be read.
  void* sid() const;

 private:
  std::vector<unsigned char> buffer_;  // a TOKEN_USER and the SID it points into
};

// The well-known SIDs of the local system account and the Administrators
// group. Never null; not to be freed.
void* SystemSid();
void* AdministratorsSid();

// Security attributes whose access list holds one allowing entry per SID,
// each granting `access` with the entry flags `aceFlags`. `protect` keeps the
// parent's inheritable entries out; a non-null `owner` is named as the owner.
// attributes() is null when any step failed (or a SID is null).
class AccessListSecurity {
 public:
  AccessListSecurity(std::initializer_list<void*> sids, DWORD access, BYTE aceFlags, bool protect,
                     void* owner);
  AccessListSecurity(const AccessListSecurity&) = delete;
  AccessListSecurity& operator=(const AccessListSecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> acl_;  // DWORD-aligned by the allocator
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// For a file or folder created by the backend: SYSTEM, Administrators and
// the current user only, protected from the parent's entries; for a folder
// the entries are inherited by what is created inside it.
class PrivateSecurity {
 public:
  PrivateSecurity(const CurrentUser& user, bool folder);
  SECURITY_ATTRIBUTES* attributes() { return security_.attributes(); }

 private:
  AccessListSecurity security_;
};

// Whether the file or folder behind `handle` (opened with READ_CONTROL) is
// owned by `user`, SYSTEM, the Administrators or TrustedInstaller, and no
// allowing entry of its access list grants anyone else write, append,
// delete-child, WRITE_DAC or WRITE_OWNER. False when that cannot be told.
bool OnlyTrustedMayWrite(HANDLE handle, const CurrentUser& user);

}  // namespace Win32
}  // namespace Platform
}  // namespace UQ
