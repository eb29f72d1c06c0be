#include "library_producer.h"

#include "base/uqhashcalc.h"

namespace UQ {
namespace Test {
namespace {

constexpr size_t kHeaderSize = 128;

void PutLe16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
void SetLe32(std::string& out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = char(v >> (8 * i));
}
uint32_t GetLe32(const std::string& in, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(in[offset + i]);
  return v;
}

}  // namespace

void SetLibraryBodyCrc(std::string& content) {
  if (content.size() < kHeaderSize) return;
  uint32_t length = GetLe32(content, 16);
  if (length > content.size() - kHeaderSize) length = uint32_t(content.size() - kHeaderSize);
  SetLe32(content, 20, UQHashCalcCrc32::Compute(content.data() + kHeaderSize, length));
}

std::string LibraryContent(const std::vector<std::array<uint8_t, 16>>& white,
                           const std::vector<LibraryBlackRecord>& black) {
  std::string body;
  for (const auto& digest : white) body.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  for (const LibraryBlackRecord& record : black) {
    body.append(reinterpret_cast<const char*>(record.digest.data()), record.digest.size());
    PutLe16(body, record.category);
    PutLe16(body, record.firstLevel);
    PutLe16(body, record.secondLevel);
    std::string name = record.name;
    name.resize(32, '\0');
    body += name;
  }
  std::string content(kHeaderSize, '\0');
  content.replace(0, 4, "dhva");
  SetLe32(content, 4, kHeaderSize);
  SetLe32(content, 12, uint32_t(kHeaderSize + body.size()));
  SetLe32(content, 16, uint32_t(body.size()));
  SetLe32(content, 24, uint32_t(white.size()));
  SetLe32(content, 28, 16);
  SetLe32(content, 32, uint32_t(black.size()));
  SetLe32(content, 36, 54);
  content += body;
  SetLibraryBodyCrc(content);
  return content;
}

}  // namespace Test
}  // namespace UQ
