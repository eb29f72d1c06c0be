// ScanFileInfoBase, read through the raw slot table as the library reads a
// host's object: the five used slots reach the host's overrides in their
// places, the six unused ones are harmless no-ops, and a virtual function
// the host adds lands in slot 11, so the base adds no slot of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "uqavcache.h"

namespace UQ {
namespace {

class BaseHost final : public ScanFileInfoBase {
 public:
  bool GetFileName(UQWideChar* buffer) override {
    buffer[0] = 'n';
    ++calls[2];
    return true;
  }
  bool GetFilePath(UQWideChar* buffer) override {
    buffer[0] = '\\';
    ++calls[4];
    return true;
  }
  const uint8_t* GetMd5() override {
    ++calls[8];
    return digest;
  }
  bool MatchSigner(const UQWideChar* signer) override {
    ++calls[9];
    return signer[0] == 'S';
  }
  bool IsMsSigned() override {
    ++calls[10];
    return true;
  }
  // The host's own addition, after the interface's slots.
  virtual int UQAVCACHE_THISCALL HostOwn() { return 4711; }

  int calls[11] = {};
  uint8_t digest[16] = {1, 2, 3};
};

// The slots' types as the library calls them. GCC warns that the calling
// convention attribute belongs on methods; these are the table's entries.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
using VoidSlot = void(UQAVCACHE_THISCALL*)(void*);
using TextSlot = bool(UQAVCACHE_THISCALL*)(void*, UQWideChar*);
using Md5Slot = const uint8_t*(UQAVCACHE_THISCALL*)(void*);
using SignerSlot = bool(UQAVCACHE_THISCALL*)(void*, const UQWideChar*);
using FlagSlot = bool(UQAVCACHE_THISCALL*)(void*);
using OwnSlot = int(UQAVCACHE_THISCALL*)(void*);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template <typename Slot>
Slot SlotOf(void* object, int index) {
  void* const* table = *static_cast<void* const* const*>(object);
  Slot slot;
  std::memcpy(&slot, &table[index], sizeof slot);
  return slot;
}

TEST(ScanFileInfoBase, RawTable_FiveUsedSlotsInPlace_UnusedAreNoOps_HostSlotsStartAtEleven) {
  BaseHost host;
  IScanFileInfo* info = &host;
  void* object = info;

  for (int unused : {0, 1, 3, 5, 6, 7}) SlotOf<VoidSlot>(object, unused)(object);
  for (int count : host.calls) EXPECT_EQ(count, 0);

  UQWideChar name[kScanFileInfoBufferUnits] = {};
  UQWideChar path[kScanFileInfoBufferUnits] = {};
  EXPECT_TRUE(SlotOf<TextSlot>(object, 2)(object, name));
  EXPECT_EQ(name[0], 'n');
  EXPECT_TRUE(SlotOf<TextSlot>(object, 4)(object, path));
  EXPECT_EQ(path[0], '\\');
  EXPECT_EQ(SlotOf<Md5Slot>(object, 8)(object), host.digest);
  const UQWideChar signer[] = {'S', 0};
  const UQWideChar other[] = {'x', 0};
  EXPECT_TRUE(SlotOf<SignerSlot>(object, 9)(object, signer));
  EXPECT_FALSE(SlotOf<SignerSlot>(object, 9)(object, other));
  EXPECT_TRUE(SlotOf<FlagSlot>(object, 10)(object));
  EXPECT_EQ(host.calls[2], 1);
  EXPECT_EQ(host.calls[4], 1);
  EXPECT_EQ(host.calls[8], 1);
  EXPECT_EQ(host.calls[9], 2);
  EXPECT_EQ(host.calls[10], 1);

  EXPECT_EQ(SlotOf<OwnSlot>(object, 11)(object), 4711);
}

// The base is an interface helper only: no data, the table pointer alone.
static_assert(sizeof(ScanFileInfoBase) == sizeof(void*), "ScanFileInfoBase holds the table pointer only");

}  // namespace
}  // namespace UQ
