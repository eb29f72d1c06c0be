// Little-endian integers written into a file's bytes held in a string, in
// the library's own encoding (base/bytecodec.h), for the file tools that
// make the library's files. The caller makes sure the bytes lie within
// `out`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytecodec.h"

namespace avcache {

inline void PutU16At(std::string& out, size_t offset, uint16_t value) {
  UQ::PutU16(reinterpret_cast<uint8_t*>(&out[offset]), value);
}
inline void PutU32At(std::string& out, size_t offset, uint32_t value) {
  UQ::PutU32(reinterpret_cast<uint8_t*>(&out[offset]), value);
}

}  // namespace avcache
