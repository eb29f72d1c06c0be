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

std::string EncodeDataFile(const DataFileSpec& spec, const std::string& content) {
  std::string file(kHeaderSize + content.size(), '\0');
  for (size_t i = 0; i < 4 && i < spec.magic.size(); ++i) file[i] = spec.magic[i];
  const uint32_t contentSize = static_cast<uint32_t>(content.size());
  Put32(&file, 4, spec.headerSize);
  Put64(&file, 8, spec.version);
  Put32(&file, 16, spec.auxValue);
  Put32(&file, 20, spec.field20);
  Put32(&file, 24,
        spec.totalSize == -1 ? static_cast<uint32_t>(file.size()) : static_cast<uint32_t>(spec.totalSize));
  Put32(&file, 36, spec.contentOffset);
  Put32(&file, 40, spec.storedLength == -1 ? contentSize : static_cast<uint32_t>(spec.storedLength));
  Put32(&file, 44, spec.method);
  file[48] = static_cast<char>(spec.key);
  Put32(&file, 52, spec.contentLength == -1 ? contentSize : static_cast<uint32_t>(spec.contentLength));
  for (size_t i = 0; i < content.size(); ++i) {
    file[kHeaderSize + i] =
        static_cast<char>(EncodeByte(spec.method, spec.key, static_cast<uint8_t>(content[i])));
  }
  return file;
}

void WriteDataFile(const std::string& posixPath, const DataFileSpec& spec, const std::string& content) {
  const std::string bytes = EncodeDataFile(spec, content);
  std::FILE* f = std::fopen(posixPath.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create data file " + posixPath);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) throw std::runtime_error("cannot write data file " + posixPath);
}

}  // namespace Test
}  // namespace UQ
