/*
 * Builds a data file container in memory, explains why a given one would be refused, and loads one
 * through the library's reader. EncodeContainer fills an 80-byte header and appends the
 * transformed content; ContainerProblem reads those fields back at the same UQ offsets, so a
 * layout change has to reach both. Encoding and loading report failure by throwing ToolError,
 * while ContainerProblem returns its finding as text.
 */
#include "container_writer.h"

#include <climits>
#include <cstring>

#include "base/datafileio.h"
#include "base/uqdatafile.h"
#include "byte_fields.h"
#include "file_io.h"
#include "text.h"

namespace avcache {

// Any number may be passed, including one read straight from a damaged header: a value outside the
// four methods gives "unknown". The result is a string literal, so the caller does not own it.
const char* MethodName(uint32_t method) {
  switch (method) {
    case UQ::DataInvert:
      return "DataInvert";
    case UQ::DataXor:
      return "DataXor";
    case UQ::DataXorKeepZero:
      return "DataXorKeepZero";
    case UQ::DataXorKeepZeroAndKey:
      return "DataXorKeepZeroAndKey";
    default:
      return "unknown";
  }
}

std::string EncodeContainer(const ContainerFields& fields, const std::string& content) {
  // The memcpy below copies exactly 4 bytes, so the length must be settled first. The letters are
  // not judged here: a magic that the reader refuses can still be written.
  if (fields.magic.size() != 4) throw ToolError("the magic must be 4 bytes, \"" + fields.magic + "\" is not");
  // The reader takes the sizes as signed 32-bit numbers, so header plus content must not exceed
  // INT_MAX: 2147483647 - 80 leaves at most 2147483567 bytes of content.
  if (content.size() > static_cast<size_t>(INT_MAX) - UQ::kDataFileHeaderSize) {
    throw ToolError("content of " + std::to_string(content.size()) + " bytes is too large for a container");
  }
  // Starting from zeros gives a defined value to the header bytes that no line below sets, such as
  // field 20.
  std::string file(UQ::kDataFileHeaderSize, '\0');
  std::memcpy(&file[UQ::kDataFileMagicOffset], fields.magic.data(), 4);
  const uint32_t length = static_cast<uint32_t>(content.size());
  PutU32At(file, UQ::kDataFileHeaderSizeOffset, UQ::kDataFileHeaderSize);
  // The 64-bit version goes in as two halves, the low one first: 0x100000002 stores 2 here and 1
  // four bytes further on.
  PutU32At(file, UQ::kDataFileVersionOffset, static_cast<uint32_t>(fields.version));
  PutU32At(file, UQ::kDataFileVersionOffset + 4, static_cast<uint32_t>(fields.version >> 32));
  PutU32At(file, UQ::kDataFileAuxValueOffset, fields.auxValue);
  PutU32At(file, UQ::kDataFileTotalSizeOffset, UQ::kDataFileHeaderSize + length);
  PutU32At(file, UQ::kDataFileContentOffsetOffset, UQ::kDataFileHeaderSize);
  PutU32At(file, UQ::kDataFileStoredLengthOffset, length);
  PutU32At(file, UQ::kDataFileMethodOffset, fields.method);
  file[UQ::kDataFileKeyOffset] = static_cast<char>(fields.key);
  PutU32At(file, UQ::kDataFileContentLengthOffset, length);

  std::string stored = content;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&stored[0]);
  // Encoded by hand because zero bytes are left alone in both directions. With key 0x5A, 0x41 is
  // stored as 0x1B and comes back, but 0x5A would be stored as 0 and stay 0.
  if (fields.method == UQ::DataXorKeepZero) {
    for (size_t i = 0; i < stored.size(); ++i) {
      // The test for a nonzero byte matters when the key is 0: zero content bytes then equal the
      // key, yet they survive unchanged.
      if (bytes[i] == fields.key && bytes[i] != 0) {
        throw ToolError("content byte " + std::to_string(i) +
                        " equals the key byte, which method 2 cannot store; "
                        "choose another key or method");
      }
      if (bytes[i] != 0) bytes[i] ^= fields.key;
    }
  } else if (fields.method <= UQ::kDataFileMaxMethod && !stored.empty()) {
    // Methods 0, 1 and 3 are their own inverse: encoding is decoding.
    // The method is a known one (checked just above): the transform cannot fail.
    UQ::ApplyDataTransform(fields.method, fields.key, bytes, bytes, length).IgnoreError();
  }
  return file + stored;
}

std::string ContainerProblem(const std::string& file) {
  if (file.size() < UQ::kDataFileHeaderSize) {
    return "the file is " + std::to_string(file.size()) + " bytes, shorter than the 80-byte header";
  }
  // The size check above has to come first, since the reads below go as far as the field at offset
  // 52.
  const uint8_t* header = reinterpret_cast<const uint8_t*>(file.data());
  if (std::memcmp(header, "HLKB", 4) != 0 && std::memcmp(header, "Vexo", 4) != 0) {
    return "the magic is neither \"HLKB\" nor \"Vexo\"";
  }
  if (UQ::DataFileHeaderU32(header, UQ::kDataFileHeaderSizeOffset) != UQ::kDataFileHeaderSize) {
    return "the header size (offset 4) is not 80";
  }
  // Read as signed, so a stored 0x80000000 or more turns negative and is caught here too.
  if (UQ::DataFileHeaderI32(header, UQ::kDataFileTotalSizeOffset) < 80)
    return "the total size (offset 24) is below 80";
  if (UQ::DataFileHeaderU32(header, UQ::kDataFileContentOffsetOffset) != UQ::kDataFileHeaderSize) {
    return "the content offset (offset 36) is not 80";
  }
  if (UQ::DataFileHeaderI32(header, UQ::kDataFileStoredLengthOffset) < 0)
    return "the stored length (offset 40) is negative";
  if (UQ::DataFileHeaderU32(header, UQ::kDataFileMethodOffset) > UQ::kDataFileMaxMethod) {
    return "the method (offset 44) is above 3";
  }
  if (UQ::DataFileHeaderI32(header, UQ::kDataFileContentLengthOffset) < 0) {
    return "the content length (offset 52) is negative";
  }
  // Compared in 64 bits, so the size of a very large file cannot wrap around and match by
  // accident.
  const int64_t total = UQ::DataFileHeaderI32(header, UQ::kDataFileTotalSizeOffset);
  if (total != static_cast<int64_t>(file.size())) {
    return "the total size (offset 24) says " + std::to_string(total) + " bytes, the file has " +
           std::to_string(file.size());
  }
  if (UQ::DataFileHeaderI32(header, UQ::kDataFileContentLengthOffset) == 0 &&
      UQ::DataFileHeaderI32(header, UQ::kDataFileStoredLengthOffset) == 0) {
    return "both the content length (offset 52) and the stored length (offset 40) are 0";
  }
  // Reached when the total size agrees at 80 but one of the two lengths claims content.
  if (file.size() == UQ::kDataFileHeaderSize) return "the file holds a header and no content";
  // Empty means that no header rule is broken. The content is not decoded here, so Load can still
  // fail.
  return std::string();
}

void LoadContainer(const std::string& path, UQ::UQDataFile* data) {
  // Checked first so that an unreadable file is reported as such and not as a container that does
  // not load.
  RequireReadable(path);
  if (!data->Load(LibraryPathForm(path)).ok())
    throw ToolError(path + ": the container does not load (see avcache data info)", kExitFailedCheck);
}

}  // namespace avcache
