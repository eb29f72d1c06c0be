// NamedMutex: CreateMutexW, WaitForSingleObject, ReleaseMutex.
//
// The mutex carries a security descriptor whose access list grants access to
// the current user's SID alone (and names that SID as the owner), so that no
// other user's process can open it, take it and stall our writers. A mutex
// of that name that already exists must be owned by the current user too;
// one another user planted is refused, and the caller goes on unlocked, as
// the POSIX backend refuses a lock file it does not own. The security
// functions are looked up at run time in the cached Advapi32.dll. When the
// descriptor cannot be built, the mutex gets the system's default security,
// which grants the user, the administrators and the system only.
//
// A dead holder's mutex is handed on abandoned (WAIT_ABANDONED), reported as
// kAbandoned. The system's mutex is re-entrant on its owning thread; the seam's
// is not, so the holder's thread id is kept and a second Wait fails.
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"
#include "platform/win32/win32_security.h"

namespace UQ {
namespace Platform {

using namespace Win32;

struct NamedMutex::State {
  std::atomic<uint32_t> owner{0};  // thread id of the holder, 0 when free
};

namespace {

// The kernel-object type of GetSecurityInfo and the part it returns.
constexpr int kKernelObject = 6;   // SE_KERNEL_OBJECT
constexpr DWORD kOwnerPart = 0x1;  // OWNER_SECURITY_INFORMATION

using GetSecurityInfoFunction = DWORD(WINAPI*)(HANDLE, int, DWORD, void**, void**, ACL**, ACL**, void**);
using EqualSidFunction = BOOL(WINAPI*)(void*, void*);

// Whether the mutex behind `handle` is owned by `user`. False when that
// cannot be told.
bool OwnedBy(HANDLE handle, const CurrentUser& user) {
  const auto getSecurityInfo = Advapi<GetSecurityInfoFunction>("GetSecurityInfo");
  const auto equalSid = Advapi<EqualSidFunction>("EqualSid");
  if (user.sid() == nullptr || getSecurityInfo == nullptr || equalSid == nullptr) return false;
  void* owner = nullptr;
  void* descriptor = nullptr;
  if (getSecurityInfo(handle, kKernelObject, kOwnerPart, &owner, nullptr, nullptr, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool same = owner != nullptr && equalSid(owner, user.sid());
  ::LocalFree(descriptor);
  return same;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

NamedMutex::NamedMutex() = default;

NamedMutex::~NamedMutex() { Close(); }

Status NamedMutex::Create(const std::u16string& name, bool* alreadyExisted) {
  Close();
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  try {
    auto state = std::make_unique<State>();
    HANDLE handle = nullptr;
    bool existed = false;
    if (name.empty()) {
      handle = ::CreateMutexW(nullptr, FALSE, nullptr);
      if (handle == nullptr) return SystemErrorStatus(u"create the named lock", ::GetLastError());
    } else {
      const CurrentUser user;
      // The user's SID alone, named as the owner too.
      AccessListSecurity security({user.sid()}, GENERIC_ALL, 0, false, user.sid());
      handle = ::CreateMutexW(security.attributes(), FALSE, Wide(name));
      const DWORD error = ::GetLastError();
      if (handle == nullptr) return SystemErrorStatus(u"create the named lock", error);
      existed = error == ERROR_ALREADY_EXISTS;
      if (existed && !OwnedBy(handle, user)) {
        ::CloseHandle(handle);
        return ErrorStatus(u"create the named lock", ERROR_ACCESS_DENIED);
      }
    }
    impl_ = std::move(state);
    handle_ = reinterpret_cast<intptr_t>(handle);
    if (alreadyExisted != nullptr) *alreadyExisted = existed;
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    return ErrorStatus(u"create the named lock", ERROR_NOT_ENOUGH_MEMORY);
  }
}

Status NamedMutex::Wait(WaitResult* outcome) {
  if (handle_ == kNoHandle || impl_ == nullptr)
    return ErrorStatus(u"wait for the named lock", ERROR_INVALID_HANDLE);
  State* state = impl_.get();
  const uint32_t self = CurrentThreadId();
  // Not re-entrant, as on POSIX.
  if (state->owner.load(std::memory_order_relaxed) == self) {
    return ErrorStatus(u"wait for the named lock", ERROR_INVALID_PARAMETER);
  }
  const DWORD waited = ::WaitForSingleObject(AsHandle(handle_), INFINITE);
  WaitResult result;
  if (waited == WAIT_OBJECT_0) {
    result = WaitResult::kAcquired;
  } else if (waited == WAIT_ABANDONED) {
    result = WaitResult::kAbandoned;  // acquired; the previous holder died holding it
  } else {
    return SystemErrorStatus(u"wait for the named lock",
                             waited == WAIT_FAILED ? ::GetLastError() : ERROR_INVALID_HANDLE);
  }
  state->owner.store(self, std::memory_order_relaxed);
  if (outcome != nullptr) *outcome = result;
  return Status::Ok();
}

void NamedMutex::Release() {
  if (handle_ == kNoHandle || impl_ == nullptr) return;
  State* state = impl_.get();
  if (state->owner.load(std::memory_order_relaxed) != CurrentThreadId()) return;
  state->owner.store(0, std::memory_order_relaxed);
  ::ReleaseMutex(AsHandle(handle_));
}

void NamedMutex::Close() {
  if (impl_ != nullptr) {
    Release();
    impl_.reset();
  }
  if (handle_ != kNoHandle) ::CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

}  // namespace Platform
}  // namespace UQ
