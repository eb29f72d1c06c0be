// Hash calculators: a polymorphic interface fed with blocks of bytes, and the
// standard CRC-32 (reflected polynomial 0xEDB88320, as zlib and IEEE 802.3).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace UQ {

class UQHashCalc {
 public:
  virtual void Init() = 0;
  virtual void Update(const void* data, uint32_t size) = 0;
  virtual void Final() = 0;
  virtual void GetHashString(std::u16string& out) = 0;
  // Copies the value into `buffer`; kFailed when it is null or too small
  // (the buffer is then untouched).
  virtual Status GetHash(void* buffer, uint32_t size) = 0;
  virtual ~UQHashCalc() = default;
};

// A fresh calculator is ready for Update. Not for concurrent use. It advances
// by folding with the carry-less multiply where the processor has one (chosen
// once, at run time); otherwise, built with zlib, through zlib's crc32(); else
// through the shared table routines, whose tables are built once per process,
// safely from any thread. All give the same values.
class UQHashCalcCrc32 : public UQHashCalc {
 public:
  UQHashCalcCrc32();
  ~UQHashCalcCrc32() override;
  UQHashCalcCrc32(const UQHashCalcCrc32&) = delete;
  UQHashCalcCrc32& operator=(const UQHashCalcCrc32&) = delete;

  void Init() override;
  void Update(const void* data, uint32_t size) override;
  void Final() override;
  // "%08X" of the running value (inverted only after Final).
  void GetHashString(std::u16string& out) override;
  // The running value, little-endian, in the first 4 bytes.
  Status GetHash(void* buffer, uint32_t size) override;

  // The running value (after Final: the CRC-32).
  uint32_t Value() const { return *value_; }

  // CRC-32 of one block in one call.
  static uint32_t Compute(const void* data, uint32_t size);
  // Whether this process computes by folding (the processor has the
  // carry-less multiply).
  static bool UsesFolding();
  // Whether this build has zlib; it computes through it where there is no
  // folding.
  static bool UsesZlib();

 private:
  std::unique_ptr<uint32_t> value_;  // owned running value
};

}  // namespace UQ
