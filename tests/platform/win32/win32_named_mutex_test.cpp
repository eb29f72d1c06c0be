// The Win32 named lock is the current user's alone: its access list has one
// entry, granting that user's SID, and the user owns it. An everyone-access
// lock would let any local process take it and stall every writer.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace UQ {
namespace Platform {
namespace {

std::vector<BYTE> CurrentUserSid() {
  std::vector<BYTE> sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const SID* user = static_cast<SID*>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(user);
    sid.assign(bytes, bytes + ::GetLengthSid(const_cast<SID*>(user)));
  }
  ::CloseHandle(token);
  return sid;
}

TEST(Win32NamedMutexTest, Create_GivesALockOnlyTheCurrentUserMayUse) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(u"uq-owner-only-test", nullptr).ok());
  HANDLE opened = ::OpenMutexW(READ_CONTROL, FALSE, L"uq-owner-only-test");
  ASSERT_NE(opened, nullptr);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      ::GetSecurityInfo(opened, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor),
      DWORD(ERROR_SUCCESS));
  std::vector<BYTE> user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  ASSERT_NE(dacl, nullptr);  // a null access list would grant everyone everything
  EXPECT_EQ(dacl->AceCount, 1u);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.data()));
  EXPECT_TRUE(::EqualSid(owner, user.data()));
  ::LocalFree(descriptor);
  ::CloseHandle(opened);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
