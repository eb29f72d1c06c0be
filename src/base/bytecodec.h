// Fixed-width integers in stored bytes. Every file format of the library
// (cache files, library data, data-file headers) keeps its integers
// little-endian whatever the build; the one big-endian reader serves the
// hash table's own serialisation. The caller guarantees that the bytes lie
// within its buffer.
#pragma once

#include <cstdint>

namespace UQ {

inline void PutU16(uint8_t* out, uint16_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
}
inline void PutU64(uint8_t* out, uint64_t v) {
  PutU32(out, uint32_t(v));
  PutU32(out + 4, uint32_t(v >> 32));
}

inline uint16_t GetU16(const uint8_t* in) { return uint16_t(in[0] | in[1] << 8); }
inline uint32_t GetU32(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
inline uint64_t GetU64(const uint8_t* in) { return uint64_t(GetU32(in)) | uint64_t(GetU32(in + 4)) << 32; }

inline uint32_t GetU32BigEndian(const uint8_t* in) {
  return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

}  // namespace UQ
