// The updater's side of the library data ("BE01.data", "BD01.data"
// content): builds valid library content from records, for tests, seeds and
// data tools.
//
// Layout written (all integers little-endian): magic "dhva" at 0, header size
// 128 at 4, content length at 12, body length at 16, body CRC-32 at 20, white
// count at 24, white record size 16 at 28, black count at 32, black record
// size 54 at 36, zero bytes up to 128; then the white digests and the black
// records (digest, category, first level, second level, 32-byte name).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace UQ {
namespace Test {

struct LibraryBlackRecord {
  std::array<uint8_t, 16> digest;
  uint16_t category;  // 3 uses the first level, 2 the second
  uint16_t firstLevel;
  uint16_t secondLevel;
  std::string name;  // cut or zero-padded to 32 bytes
};

// The whole content. Throws std::bad_alloc only.
std::string LibraryContent(const std::vector<std::array<uint8_t, 16>>& white,
                           const std::vector<LibraryBlackRecord>& black);

// Recomputes the body CRC of `content` from its body-length field (after a
// test edited the body); content shorter than the header is left alone.
void SetLibraryBodyCrc(std::string& content);

}  // namespace Test
}  // namespace UQ
