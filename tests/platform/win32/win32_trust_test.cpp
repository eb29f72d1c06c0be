// The Windows side of the trust checks: the access lists of what the
// backend creates, and folders whose list lets another principal write.
//
// Wine keeps no security descriptor where its file system has no extended
// attributes: it maps an access list onto the host's mode bits and builds a
// list back from them (owner, SYSTEM, and Everyone for the "other" bits).
// So under Wine these tests see who may get in, not the protected flag.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32errors.h"
#include "support/environment.h"
#include "support/sandbox.h"
#include "support/status_assert.h"
#include "win32/win32_support.h"

namespace UQ {
namespace Platform {
namespace {

using UQ::Test::Ok;

std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  std::vector<unsigned char> buffer(512);
  DWORD needed = 0;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const bool read = ::GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &needed);
  ::CloseHandle(token);
  if (!read) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> copy(::GetLengthSid(sid));
  ::CopySid(DWORD(copy.size()), copy.data(), sid);
  return copy;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  unsigned char buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// The access list of `path`: whether every allowing entry names SYSTEM, the
// Administrators or the current user, and whether the list is protected.
struct ListShape {
  bool onlyTrusted = false;
  bool protectedList = false;
};

ListShape ShapeOf(const std::u16string& path) {
  ListShape shape;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(reinterpret_cast<const wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return shape;
  }
  std::vector<unsigned char> user = CurrentUserSid();
  shape.onlyTrusted = dacl != nullptr && !user.empty();
  for (DWORD i = 0; shape.onlyTrusted && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) shape.onlyTrusted = false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (ace == nullptr || allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    shape.onlyTrusted = ::EqualSid(sid, user.data()) || IsWellKnown(sid, WinLocalSystemSid) ||
                        IsWellKnown(sid, WinBuiltinAdministratorsSid);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  shape.protectedList =
      ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  ::LocalFree(descriptor);
  return shape;
}

class Win32TrustTest : public ::testing::Test {
 protected:
  std::u16string Win(const std::string& rel) const { return sandbox_.WinPath(rel); }
  UQ::Test::Sandbox sandbox_;
};

TEST_F(Win32TrustTest, CreatedFolderAndFile_GrantSystemAdministratorsAndTheUserOnly) {
  sandbox_.MakeDir("tree");
  TrustedFolder root;
  ASSERT_TRUE(root.Open(Win("tree")).ok());
  TrustedFolder child;
  ASSERT_TRUE(Ok(child.OpenChild(root, u"made", true)));
  File file;
  ASSERT_TRUE(
      file.OpenIn(child, u"x.log", kAccessAppend, kShareRead, kOpenAlways, kOpenSafe | kOpenPrivate).ok());
  file.Close();
  for (const char* rel : {"tree/made", "tree/made/x.log"}) {
    const ListShape shape = ShapeOf(Win(rel));
    EXPECT_TRUE(shape.onlyTrusted) << rel;
    if (!UQ::Test::RunningUnderWine()) {
      EXPECT_TRUE(shape.protectedList) << rel;
    }
  }
}

TEST_F(Win32TrustTest, FolderEveryoneMayWrite_IsRefused) {
  sandbox_.MakeDir("open");
  EXPLICIT_ACCESS_W everyone = {};
  everyone.grfAccessPermissions = GENERIC_ALL;
  everyone.grfAccessMode = SET_ACCESS;
  everyone.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  everyone.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
  PACL acl = nullptr;
  ASSERT_EQ(::SetEntriesInAclW(1, &everyone, nullptr, &acl), ERROR_SUCCESS);
  std::u16string path = Win("open");
  const DWORD set = ::SetNamedSecurityInfoW(reinterpret_cast<wchar_t*>(&path[0]), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
  ::LocalFree(acl);
  ASSERT_EQ(set, ERROR_SUCCESS);
  TrustedFolder folder;
  EXPECT_EQ(folder.Open(path).osError(), kErrorAccessDenied);
}

}  // namespace
}  // namespace Platform
}  // namespace UQ
