// The vector routine behind Md5KeyHash::Md5KeyHashValues. Internal to the
// key hash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace UQ {

// Hashes the first keys of `count` (keys + i * stride, 16 bytes each) eight
// at a time where the processor has the vector instructions for it, into
// out[0 .. n); returns n, a multiple of 8 (0 where the processor has none
// or fewer than 8 keys are given). The values are Md5KeyHashValue's.
size_t Md5KeyHashWide(const uint8_t* keys, size_t stride, size_t count, uint32_t* out);

}  // namespace UQ
