// `avcache data pack|unpack|info`: the data file container that carries all
// four data files. Reading goes through the library's own UQDataFile.
#include <cstdio>
#include <iostream>
#include <memory>

#include "base/uqdatafile.h"
#include "base/uqdatafileio.h"
#include "commands.h"
#include "container_writer.h"
#include "text.h"

namespace avcache {
namespace {

struct PackOptions {
  std::string input, output, magic = "Vexo", method = "3", key = "0x5A", version = "1", aux = "0";
};

ContainerFields FieldsFrom(const PackOptions& o) {
  ContainerFields fields;
  fields.magic = o.magic;
  fields.method = static_cast<uint32_t>(ParseNumber(o.method, 0xFFFFFFFFu, "--method"));
  fields.key = static_cast<uint8_t>(ParseNumber(o.key, 0xFF, "--key"));
  fields.version = ParseNumber(o.version, UINT64_MAX, "--version");
  fields.auxValue = static_cast<uint32_t>(ParseNumber(o.aux, 0xFFFFFFFFu, "--aux"));
  return fields;
}

int RunPack(const PackOptions& o) {
  const ContainerFields fields = FieldsFrom(o);
  const std::string file = EncodeContainer(fields, ReadWholeFile(o.input));
  WriteWholeFile(o.output, file);
  const std::string problem = ContainerProblem(file);
  if (!problem.empty())
    std::cerr << "avcache: warning: the library will refuse " << o.output << ": " << problem << "\n";
  if (fields.method > UQ::kDataFileMaxMethod)
    std::cerr << "avcache: warning: the content is stored unchanged\n";
  std::cout << o.output << ": " << file.size() - UQ::kDataFileHeaderSize << " bytes of content, magic \""
            << fields.magic << "\", method " << fields.method << ", key 0x" << HexOf(&fields.key, 1)
            << ", version " << fields.version << "\n";
  return 0;
}

// The library's reader decides; `why` receives the first broken rule when it refuses.
bool LoadsWithLibrary(const std::string& path, UQ::UQDataFile* data, std::string* why) {
  if (data->Load(LibraryPathForm(path))) return true;
  std::string bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const ToolError& e) {
    *why = e.what();
    return false;
  }
  *why = ContainerProblem(bytes);
  if (why->empty()) *why = "the content could not be decoded";
  return false;
}

int RunUnpack(const std::string& input, const std::string& output) {
  UQ::UQDataFile data;
  std::string why;
  if (!LoadsWithLibrary(input, &data, &why)) throw ToolError(input + " does not load: " + why, 1);
  WriteWholeFile(output, data.GetContent());
  std::cout << output << ": " << data.GetContentLength() << " bytes, version " << data.GetVersion() << "\n";
  return 0;
}

int RunInfo(const std::string& input) {
  const std::string bytes = ReadWholeFile(input);
  std::cout << input << ": " << bytes.size() << " bytes\n";
  if (bytes.size() >= UQ::kDataFileHeaderSize) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t key = h[UQ::kDataFileKeyOffset];
    const uint32_t method = UQ::DataFileHeaderU32(h, UQ::kDataFileMethodOffset);
    std::string magic;
    for (int i = 0; i < 4; ++i) magic += (h[i] >= 0x20 && h[i] < 0x7F) ? static_cast<char>(h[i]) : '?';
    std::printf("  magic           \"%s\" (%s)\n", magic.c_str(), HexOf(h, 4).c_str());
    std::printf("  header size     %u\n", UQ::DataFileHeaderU32(h, UQ::kDataFileHeaderSizeOffset));
    std::printf("  version         %llu\n",
                static_cast<unsigned long long>(UQ::DataFileHeaderU64(h, UQ::kDataFileVersionOffset)));
    std::printf("  aux value       %u\n", UQ::DataFileHeaderU32(h, UQ::kDataFileAuxValueOffset));
    std::printf("  field 20        %u\n", UQ::DataFileHeaderU32(h, UQ::kDataFileField20Offset));
    std::printf("  total size      %d\n", UQ::DataFileHeaderI32(h, UQ::kDataFileTotalSizeOffset));
    std::printf("  content offset  %u\n", UQ::DataFileHeaderU32(h, UQ::kDataFileContentOffsetOffset));
    std::printf("  stored length   %d\n", UQ::DataFileHeaderI32(h, UQ::kDataFileStoredLengthOffset));
    std::printf("  method          %u (%s)\n", method, MethodName(method));
    std::printf("  key byte        0x%s\n", HexOf(&key, 1).c_str());
    std::printf("  content length  %d\n", UQ::DataFileHeaderI32(h, UQ::kDataFileContentLengthOffset));
  }
  UQ::UQDataFile data;
  std::string why;
  if (LoadsWithLibrary(input, &data, &why)) {
    std::cout << "  loads           yes, " << data.GetContentLength() << " bytes of content\n";
    return 0;
  }
  std::cout << "  loads           no: " << why << "\n";
  return 1;
}

}  // namespace

void AddDataCommand(CLI::App& app, int* exitCode) {
  CLI::App* data = app.add_subcommand("data", "Make, open and inspect data file containers (.data)");
  data->require_subcommand(1);

  auto pack = std::make_shared<PackOptions>();
  CLI::App* packCommand = data->add_subcommand("pack", "Store a file's bytes in a container");
  packCommand->add_option("input", pack->input, "The content (XML document or library content)")->required();
  packCommand->add_option("-o,--output", pack->output, "The container to write")->required();
  packCommand->add_option("--magic", pack->magic, "Four bytes: \"Vexo\" (default) or \"HLKB\"");
  packCommand->add_option("--method", pack->method,
                          "0 invert, 1 xor, 2 xor keeping zero, 3 xor keeping zero and key (default)");
  packCommand->add_option("--key", pack->key, "The key byte of methods 1 to 3 (default 0x5A)");
  packCommand->add_option("--version", pack->version, "The 64-bit version (default 1)");
  packCommand->add_option("--aux", pack->aux, "The auxiliary value at offset 16 (default 0)");
  packCommand->callback([pack, exitCode] { *exitCode = RunPack(*pack); });

  auto unpack = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* unpackCommand = data->add_subcommand("unpack", "Write a container's decoded content");
  unpackCommand->add_option("input", unpack->first, "The container")->required();
  unpackCommand->add_option("-o,--output", unpack->second, "Where the content goes")->required();
  unpackCommand->callback([unpack, exitCode] { *exitCode = RunUnpack(unpack->first, unpack->second); });

  auto info = std::make_shared<std::string>();
  CLI::App* infoCommand =
      data->add_subcommand("info", "Print a container's header and whether it would load");
  infoCommand->add_option("input", *info, "The container")->required();
  infoCommand->callback([info, exitCode] { *exitCode = RunInfo(*info); });
}

}  // namespace avcache
