// The updater's side of the data file container: builds ".data" files with
// any header values, for tests and data tools.
//
// Layout written (all integers little-endian): magic at 0, header size at 4,
// version at 8, auxiliary value at 16, field20 at 20, total size at 24, eight
// zero bytes at 28, content offset at 36, stored length at 40, method at 44,
// key byte at 48, zero bytes at 49..51, content length at 52, zero bytes at
// 56..79, then the encoded content.
#pragma once

#include <cstdint>
#include <string>

namespace UQ {
namespace Test {

struct DataFileFields {
  std::string magic = "Vexo";  // first four bytes used; a shorter text is padded with zeros
  uint32_t headerSize = 80;
  uint64_t version = 1;
  uint32_t auxValue = 0;
  uint32_t field20 = 0;
  int32_t totalSize = -1;  // -1: the real size of the file
  uint32_t contentOffset = 80;
  int32_t storedLength = -1;  // -1: content size
  uint32_t method = 1;        // 0 invert, 1 xor, 2 xor keeping zero, 3 xor keeping zero and key
  uint8_t key = 0x5A;
  int32_t contentLength = -1;  // -1: content size
};

// The whole file's bytes: the header from `fields`, then `content` encoded with
// `fields.method` so that a reader decodes it back. Methods 0, 1 and 3 are
// their own inverse. Method 2 encodes a zero byte as 0 and any other byte b
// as b ^ key; a content byte equal to the key cannot be stored under it (it
// is written as 0 and reads back as 0). A method above 3 stores the content
// unchanged. Throws std::bad_alloc only.
std::string EncodeDataFile(const DataFileFields& fields, const std::string& content);

// Writes EncodeDataFile(fields, content) to `posixPath`, replacing any file
// there. Throws std::runtime_error when the file cannot be written.
void WriteDataFile(const std::string& posixPath, const DataFileFields& fields, const std::string& content);

}  // namespace Test
}  // namespace UQ
