#include "support/datafile_producer.h"

#include <cstdio>
#include <stdexcept>

namespace UQ {
namespace Test {
namespace {

constexpr size_t kHeaderSize = 80;

void Put32(std::string* out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put64(std::string* out, size_t offset, uint64_t v) {
  Put32(out, offset, static_cast<uint32_t>(v));
  Put32(out, offset + 4, static_cast<uint32_t>(v >> 32));
}

uint8_t EncodeByte(uint32_t method, uint8_t key, uint8_t p) {
  switch (method) {
    case 0:
      return static_cast<uint8_t>(~p);
    case 1:
      return static_cast<uint8_t>(p ^ key);
    case 2:
      return p == 0 ? 0 : static_cast<uint8_t>(p ^ key);
    case 3:
      return (p == 0 || p == key) ? p : static_cast<uint8_t>(p ^ key);
    default:
      return p;
  }
}

}  // namespace

std::string EncodeDataFile(const DataFileFields& fields, const std::string& content) {
  std::string file(kHeaderSize + content.size(), '\0');
  for (size_t i = 0; i < 4 && i < fields.magic.size(); ++i) file[i] = fields.magic[i];
  const uint32_t contentSize = static_cast<uint32_t>(content.size());
  Put32(&file, 4, fields.headerSize);
  Put64(&file, 8, fields.version);
  Put32(&file, 16, fields.auxValue);
  Put32(&file, 20, fields.field20);
  Put32(&file, 24,
        fields.totalSize == -1 ? static_cast<uint32_t>(file.size()) : static_cast<uint32_t>(fields.totalSize));
  Put32(&file, 36, fields.contentOffset);
  Put32(&file, 40, fields.storedLength == -1 ? contentSize : static_cast<uint32_t>(fields.storedLength));
  Put32(&file, 44, fields.method);
  file[48] = static_cast<char>(fields.key);
  Put32(&file, 52, fields.contentLength == -1 ? contentSize : static_cast<uint32_t>(fields.contentLength));
  for (size_t i = 0; i < content.size(); ++i) {
    file[kHeaderSize + i] =
        static_cast<char>(EncodeByte(fields.method, fields.key, static_cast<uint8_t>(content[i])));
  }
  return file;
}

void WriteDataFile(const std::string& posixPath, const DataFileFields& fields, const std::string& content) {
  const std::string bytes = EncodeDataFile(fields, content);
  std::FILE* f = std::fopen(posixPath.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create data file " + posixPath);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) throw std::runtime_error("cannot write data file " + posixPath);
}

}  // namespace Test
}  // namespace UQ
