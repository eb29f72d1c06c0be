#include "base/uqhashcalc.h"

#include "base/crc32fold.h"
#include "base/crc32tables.h"

#if defined(UQ_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace UQ {

namespace {
constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

// Advances the running (uninverted) value over `size` bytes: by folding
// where the processor has a carry-less multiply, else through zlib's crc32(),
// which works on the finished value (inverting on entry and on return;
// inverting around it gives the running-value form), else through the table
// routine chosen for this processor.
inline uint32_t AdvanceCrc32(uint32_t running, const uint8_t* data, uint32_t size) {
  if (Crc32FoldingAvailable()) return Crc32UpdateFolding(running, data, size);
#if defined(UQ_HAVE_ZLIB)
  return ~static_cast<uint32_t>(crc32(~running, data, size));
#else
  return SharedCrc32Tables().update(running, data, size);
#endif
}

}  // namespace

bool UQHashCalcCrc32::UsesFolding() { return Crc32FoldingAvailable(); }

bool UQHashCalcCrc32::UsesZlib() {
#if defined(UQ_HAVE_ZLIB)
  return true;
#else
  return false;
#endif
}

// Building the tables here means they are complete before any calculator can
// call Update, whichever thread constructs first (the folding routine takes
// them for its last bytes). With zlib alone they serve only the tests of the
// fallback routines; zlib's own tables are static.
UQHashCalcCrc32::UQHashCalcCrc32() : value_(new uint32_t(kCrc32Start)) {
  if (!UsesZlib() || UsesFolding()) SharedCrc32Tables();
}

UQHashCalcCrc32::~UQHashCalcCrc32() = default;

void UQHashCalcCrc32::Init() { *value_ = kCrc32Start; }

void UQHashCalcCrc32::Update(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return;
  *value_ = AdvanceCrc32(*value_, static_cast<const uint8_t*>(data), size);
}

void UQHashCalcCrc32::Final() { *value_ = ~*value_; }

void UQHashCalcCrc32::GetHashString(std::u16string& out) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  char16_t text[8];
  const uint32_t v = *value_;
  for (int i = 0; i < 8; ++i) text[i] = kDigits[(v >> (28 - 4 * i)) & 0xF];
  out.assign(text, 8);
}

Status UQHashCalcCrc32::GetHash(void* buffer, uint32_t size) {
  if (buffer == nullptr) return Status::Error(u"copy the hash");
  if (size < 4) return Status::Error(u"copy the hash");
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t v = *value_;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return Status::Ok();
}

uint32_t UQHashCalcCrc32::Compute(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return 0;  // the CRC-32 of no bytes
  return ~AdvanceCrc32(kCrc32Start, static_cast<const uint8_t*>(data), size);
}

}  // namespace UQ
