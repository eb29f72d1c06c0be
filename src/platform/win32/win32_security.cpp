#include "platform/win32/win32_security.h"

namespace UQ {
namespace Platform {
namespace Win32 {
namespace {

using OpenProcessTokenFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*);
using GetTokenInformationFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD, DWORD*);
using GetLengthSidFunction = DWORD(WINAPI*)(void*);
using EqualSidFunction = BOOL(WINAPI*)(void*, void*);
using InitializeAclFunction = BOOL(WINAPI*)(ACL*, DWORD, DWORD);
using AddAccessAllowedAceExFunction = BOOL(WINAPI*)(ACL*, DWORD, DWORD, DWORD, void*);
using InitializeSecurityDescriptorFunction = BOOL(WINAPI*)(void*, DWORD);
using SetSecurityDescriptorDaclFunction = BOOL(WINAPI*)(void*, BOOL, ACL*, BOOL);
using SetSecurityDescriptorOwnerFunction = BOOL(WINAPI*)(void*, void*, BOOL);
using SetSecurityDescriptorControlFunction = BOOL(WINAPI*)(void*, WORD, WORD);
using GetSecurityInfoFunction = DWORD(WINAPI*)(HANDLE, int, DWORD, void**, void**, ACL**, ACL**, void**);
using GetAceFunction = BOOL(WINAPI*)(ACL*, DWORD, void**);

// A SID of `N` sub-authorities laid out as the system's SID structure, so
// that the well-known ones need no allocation.
template <int N>
struct FixedSid {
  BYTE revision;
  BYTE count;
  BYTE authority[6];
  DWORD subAuthority[N];
};
FixedSid<1> g_system = {1, 1, {0, 0, 0, 0, 0, 5}, {18}};               // S-1-5-18
FixedSid<2> g_administrators = {1, 2, {0, 0, 0, 0, 0, 5}, {32, 544}};  // S-1-5-32-544
// NT SERVICE\TrustedInstaller, the owner of the system's own folders.
FixedSid<6> g_trustedInstaller = {
    1, 6, {0, 0, 0, 0, 0, 5}, {80, 956008885, 3418522649u, 1831038044, 1853292631, 2271478464u}};

// The object-type value of GetSecurityInfo for files and folders, and the
// parts asked for.
constexpr int kFileObject = 1;           // SE_FILE_OBJECT
constexpr DWORD kOwnerPart = 0x1;        // OWNER_SECURITY_INFORMATION
constexpr DWORD kDaclPart = 0x4;         // DACL_SECURITY_INFORMATION
constexpr WORD kDaclProtected = 0x1000;  // SE_DACL_PROTECTED

// The rights that let their holder change what the folder holds or who may
// do so; generic rights stand for them in an entry.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool IsTrustedSid(void* sid, void* user, EqualSidFunction equal) {
  if (sid == nullptr) return false;
  return (user != nullptr && equal(sid, user)) || equal(sid, &g_system) || equal(sid, &g_administrators) ||
         equal(sid, &g_trustedInstaller);
}

// Whether one entry of an access list lets someone untrusted write.
bool EntryLetsOthersWrite(const ACE_HEADER* header, void* user, EqualSidFunction equal) {
  // An entry only for what is created inside does not apply to the object itself.
  if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) return false;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      if ((ace->Mask & kWriteRights) == 0) return false;
      return !IsTrustedSid(const_cast<DWORD*>(&ace->SidStart), user, equal);
    }
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      // The SID sits behind optional fields: any write right counts, whoever holds it.
      return (reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask & kWriteRights) != 0;
    default:
      // Denying, audit and label entries grant nothing; a denying one is
      // passed over, which can only make the check stricter.
      return false;
  }
}

}  // namespace

CurrentUser::CurrentUser() {
  const auto openToken = Advapi<OpenProcessTokenFunction>("OpenProcessToken");
  const auto getInformation = Advapi<GetTokenInformationFunction>("GetTokenInformation");
  if (openToken == nullptr || getInformation == nullptr) return;
  HANDLE token = nullptr;
  if (!openToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD needed = 0;
  getInformation(token, TokenUser, nullptr, 0, &needed);
  if (needed >= sizeof(TOKEN_USER)) {
    try {
      buffer_.assign(needed, 0);
      if (!getInformation(token, TokenUser, buffer_.data(), needed, &needed)) buffer_.clear();
    } catch (const std::bad_alloc&) {
      buffer_.clear();
    }
  }
  ::CloseHandle(token);
}

void* CurrentUser::sid() const {
  return buffer_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid;
}

void* SystemSid() { return &g_system; }
void* AdministratorsSid() { return &g_administrators; }

AccessListSecurity::AccessListSecurity(std::initializer_list<void*> sids, DWORD access, BYTE aceFlags,
                                       bool protect, void* owner) {
  const auto lengthSid = Advapi<GetLengthSidFunction>("GetLengthSid");
  const auto initializeAcl = Advapi<InitializeAclFunction>("InitializeAcl");
  const auto addAce = Advapi<AddAccessAllowedAceExFunction>("AddAccessAllowedAceEx");
  const auto initializeDescriptor =
      Advapi<InitializeSecurityDescriptorFunction>("InitializeSecurityDescriptor");
  const auto setDacl = Advapi<SetSecurityDescriptorDaclFunction>("SetSecurityDescriptorDacl");
  const auto setOwner = Advapi<SetSecurityDescriptorOwnerFunction>("SetSecurityDescriptorOwner");
  const auto setControl = Advapi<SetSecurityDescriptorControlFunction>("SetSecurityDescriptorControl");
  if (lengthSid == nullptr || initializeAcl == nullptr || addAce == nullptr ||
      initializeDescriptor == nullptr || setDacl == nullptr || setOwner == nullptr || setControl == nullptr) {
    return;
  }
  DWORD aclSize = sizeof(ACL);
  for (void* sid : sids) {
    if (sid == nullptr) return;
    aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + lengthSid(sid);
  }
  try {
    acl_.assign(aclSize, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  ACL* acl = reinterpret_cast<ACL*>(acl_.data());
  if (!initializeAcl(acl, aclSize, ACL_REVISION)) return;
  for (void* sid : sids) {
    if (!addAce(acl, ACL_REVISION, aceFlags, access, sid)) return;
  }
  if (!initializeDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !setDacl(&descriptor_, TRUE, acl, FALSE)) {
    return;
  }
  if (protect && !setControl(&descriptor_, kDaclProtected, kDaclProtected)) return;
  if (owner != nullptr && !setOwner(&descriptor_, owner, FALSE)) return;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ready_ = true;
}

PrivateSecurity::PrivateSecurity(const CurrentUser& user, bool folder)
    : security_({SystemSid(), AdministratorsSid(), user.sid()}, FILE_ALL_ACCESS,
                folder ? BYTE(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : BYTE(0), true, nullptr) {}

bool OnlyTrustedMayWrite(HANDLE handle, const CurrentUser& user) {
  const auto getSecurityInfo = Advapi<GetSecurityInfoFunction>("GetSecurityInfo");
  const auto equalSid = Advapi<EqualSidFunction>("EqualSid");
  const auto getAce = Advapi<GetAceFunction>("GetAce");
  if (getSecurityInfo == nullptr || equalSid == nullptr || getAce == nullptr) return false;
  void* owner = nullptr;
  ACL* dacl = nullptr;
  void* descriptor = nullptr;
  if (getSecurityInfo(handle, kFileObject, kOwnerPart | kDaclPart, &owner, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // No access list at all grants everyone everything.
  bool trusted = IsTrustedSid(owner, user.sid(), equalSid) && dacl != nullptr;
  for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!getAce(dacl, i, &ace) || ace == nullptr ||
        EntryLetsOthersWrite(static_cast<const ACE_HEADER*>(ace), user.sid(), equalSid)) {
      trusted = false;
    }
  }
  ::LocalFree(descriptor);
  return trusted;
}

}  // namespace Win32
}  // namespace Platform
}  // namespace UQ
