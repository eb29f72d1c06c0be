// The updater's side of the data file container, which the library only
// reads: an 80-byte header and the content stored through one transform.
#pragma once

#include <cstdint>
#include <string>

namespace UQ {
class UQDataFile;
}

namespace avcache {

struct ContainerFields {
  std::string magic = "Vexo";  // 4 bytes; the library accepts "Vexo" and "HLKB"
  uint64_t version = 1;
  uint32_t auxValue = 0;
  uint32_t method = 3;  // 0 invert, 1 xor, 2 xor keeping zero, 3 xor keeping zero and key
  uint8_t key = 0x5A;
};

// The whole file. The header carries total size, stored and content length
// equal to what is written. Throws ToolError for a magic that is not 4
// bytes, content the header cannot describe, and, under method 2, a content
// byte equal to the key (it would read back as 0). A method above 3 stores
// the content unchanged.
std::string EncodeContainer(const ContainerFields& fields, const std::string& content);

// The first rule of the container that `file` breaks, in the reader's
// order, or empty when it would load. Mirrors the reader's checks so that
// `data info` can say which one failed; the reader itself stays the
// authority on whether the file loads.
std::string ContainerProblem(const std::string& file);

const char* MethodName(uint32_t method);

// Loads the container at `path` into `data` with the library's own reader.
// Throws ToolError: as ReadWholeFile when the file cannot be read, with
// kExitFailedCheck when it does not load.
void LoadContainer(const std::string& path, UQ::UQDataFile* data);

}  // namespace avcache
