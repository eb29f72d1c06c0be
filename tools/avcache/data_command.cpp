// `avcache data pack|unpack|info`: the data file container that carries all
// four data files. Reading goes through the library's own UQDataFile, and
// for the four data files through the library's reader of their content.
#include <iostream>
#include <memory>

#include "base/datafileio.h"
#include "base/uqdatafile.h"
#include "commands.h"
#include "container_writer.h"
#include "data_file_check.h"
#include "file_io.h"
#include "rule_document_check.h"
#include "text.h"

namespace avcache {
namespace {

// The numbers stay text until FieldsFrom parses them, so that a bad one is reported under its
// option's name. FieldsFrom overwrites each field, so the defaults that count for `pack` are these
// and not those of ContainerFields.
struct PackOptions {
  std::string input, output, magic = "Vexo", method = "3", key = "0x5A", version = "1", aux = "0";
  std::string kind = "auto";
  bool force = false;
};

// Shared by `pack` and `info` through AddKindOption. The file names repeat those of the table that
// DataKindOfName searches, so the two have to change together.
const char* const kKindHelp =
    "What the content is, checked as the library reads it: trimming (BB01.data), rules (BC01.data), "
    "change (BD01.data), hot (BE01.data), other (the container only); default auto: by the file name";

// The --kind option's value; "auto" decides by the name of `path`.
DataKind KindOf(const std::string& option, const std::string& path) {
  if (option == "trimming") return DataKind::kTrimming;
  if (option == "rules") return DataKind::kRules;
  if (option == "change") return DataKind::kChange;
  if (option == "hot") return DataKind::kHot;
  if (option == "other") return DataKind::kOther;
  return DataKindOfName(path);
}

// The parser writes into *kind later, so the string must outlive this call. It keeps its starting
// value when the option is absent, which is why both callers start it at "auto". Other spellings
// are refused while parsing, so KindOf needs no error branch.
void AddKindOption(CLI::App* command, std::string* kind) {
  command->add_option("--kind", *kind, kKindHelp)
      ->check(CLI::IsMember({"auto", "trimming", "rules", "change", "hot", "other"}));
}

// Each limit given to ParseNumber is the largest value that its field can hold, which the
// narrowing casts rely on. A method above 3 is let through on purpose, as RunPack warns about it;
// the length of the magic is left to EncodeContainer.
ContainerFields FieldsFrom(const PackOptions& o) {
  ContainerFields fields;
  fields.magic = o.magic;
  fields.method = static_cast<uint32_t>(ParseNumber(o.method, 0xFFFFFFFFu, "--method"));
  fields.key = static_cast<uint8_t>(ParseNumber(o.key, 0xFF, "--key"));
  fields.version = ParseNumber(o.version, UINT64_MAX, "--version");
  fields.auxValue = static_cast<uint32_t>(ParseNumber(o.aux, 0xFFFFFFFFu, "--aux"));
  return fields;
}

// Whether the rule document `content` passes `rules check` (without
// --strict): each item the loader would reject, and XML it cannot read, is
// printed on stderr in the words of `rules check`. A document the loader
// reads nothing from is refused by the check of the whole file that follows.
// Throws ToolError for a rejected item unless `--force`.
void CheckRuleItems(const PackOptions& o, const std::string& content) {
  const DocumentReport report = CheckRuleDocument(content);
  const std::string error = DocumentError(o.input, report);
  // Printed but not thrown: RunPack goes on to check the whole file, and that step decides between
  // refusing and, under --force, writing with a warning.
  if (!error.empty()) {
    std::cerr << "avcache: " << error << "\n";
    return;
  }
  size_t rejected = 0;
  // Goes through the whole list before deciding, so one run shows each rejected item and not just
  // the first.
  for (const ItemReport& item : report.items) {
    if (item.status != ItemReport::kRejected) continue;
    std::cerr << ItemLine(o.input, item) << "\n";
    ++rejected;
  }
  if (rejected == 0) return;
  // Reads "1 item of rules.xml is rejected by the rule loader" or "2 items of rules.xml are
  // rejected by the rule loader", and serves both the error and the warning.
  const std::string what = std::to_string(rejected) + (rejected == 1 ? " item" : " items") + " of " +
                           o.input + (rejected == 1 ? " is" : " are") + " rejected by the rule loader";
  if (!o.force) throw ToolError("not written: " + what + " (--force writes it anyway)", kExitFailedCheck);
  std::cerr << "avcache: warning: written anyway (--force): " << what << "\n";
}

// Options, input, encoding and checks all come before WriteWholeFile, so a ToolError from any of
// them leaves an existing output file as it was.
int RunPack(const PackOptions& o) {
  const ContainerFields fields = FieldsFrom(o);
  const std::string content = ReadWholeFile(o.input);
  const std::string file = EncodeContainer(fields, content);
  // In "auto" the name of the output decides, not that of the input: rules.xml packed to BC01.data
  // is a rule set, while packed to "-" it is just a container unless --kind says otherwise.
  const DataKind kind = KindOf(o.kind, o.output);
  // Works on the plain content, before the container is tested. The check further down tells
  // whether the rule set loads as a whole but does not list rejected items, so neither step
  // replaces the other.
  if (kind == DataKind::kRules) CheckRuleItems(o, content);
  if (kind != DataKind::kOther) {
    // One of the library's own data files: a document it would not load
    // would leave it without rules or settings, and nothing would say so.
    const DataFileCheck check = CheckDataBytes(kind, file);
    // Without --force this ends the command. The branches after it therefore see either a file
    // that loads or one that is forced.
    if (!check.loads && !o.force) {
      throw ToolError("not written: the library would not load " + o.output + ": " + check.why +
                          " (--force writes it anyway)",
                      kExitFailedCheck);
    }
    if (!check.loads) {
      std::cerr << "avcache: warning: written anyway (--force): the library will not load " << o.output
                << ": " << check.why << "\n";
    } else if (!check.note.empty()) {
      // A note describes a file that loads but deserves attention, such as an empty rule set; it
      // never stops the write.
      std::cerr << "avcache: warning: " << o.output << ": " << check.note << "\n";
    }
  }
  WriteWholeFile(o.output, file);
  // The other kinds have had their container faults reported by CheckDataBytes. For a plain
  // container a fault is only a warning and needs no --force: an empty input, for example, gives
  // two zero lengths, is written, and is reported here.
  const std::string problem = kind == DataKind::kOther ? ContainerProblem(file) : std::string();
  if (!problem.empty())
    std::cerr << "avcache: warning: the library will refuse " << o.output << ": " << problem << "\n";
  // EncodeContainer applies no transform to such a method. Packing a plain container with method 4
  // therefore gives two warnings, this one and the one about the refusal.
  if (fields.method > UQ::kDataFileMaxMethod)
    std::cerr << "avcache: warning: the content is stored unchanged\n";
  // The transforms keep the length, so file size minus header is the content size. The stream
  // depends on the output because "-" already sends the container itself to standard output.
  ReportStream(o.output) << o.output << ": " << file.size() - UQ::kDataFileHeaderSize
                         << " bytes of content, magic \"" << fields.magic << "\", method " << fields.method
                         << ", key 0x" << HexOf(&fields.key, 1) << ", version " << fields.version << "\n";
  return kExitOk;
}

// Checks as kOther, so only the container has to be sound: a rule set or settings document that
// the library would refuse can still be unpacked and looked at.
int RunUnpack(const std::string& input, const std::string& output) {
  RequireReadable(input);
  const DataFileCheck check = CheckDataFile(DataKind::kOther, input);
  if (!check.loads) throw ToolError(input + " does not load: " + check.why, kExitFailedCheck);
  UQ::UQDataFile data;
  // CheckDataFile gives a verdict and a reason but not the content, so the file is loaded again
  // here. That is a fresh read of the path, hence the second test of the result.
  if (!data.Load(LibraryPathForm(input)).ok()) throw ToolError(input + " does not load", kExitFailedCheck);
  WriteWholeFile(output, data.GetContent());
  ReportStream(output) << output << ": " << data.GetContentLength() << " bytes, version " << data.GetVersion()
                       << "\n";
  return kExitOk;
}

// Prints the header fields as they are, even when they break the rules, and only then gives the
// verdict. The exit code follows the verdict, so scripts can use the command as a test.
int RunInfo(const std::string& input, const std::string& kindOption) {
  const std::string bytes = ReadWholeFile(input);
  std::cout << input << ": " << bytes.size() << " bytes\n";
  // A shorter file has no complete header to print; it goes straight to the verdict, which names
  // its size as the reason.
  if (bytes.size() >= UQ::kDataFileHeaderSize) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t key = h[UQ::kDataFileKeyOffset];
    const uint32_t method = UQ::DataFileHeaderU32(h, UQ::kDataFileMethodOffset);
    std::string magic;
    // Bytes outside printable ASCII become '?', so a damaged magic cannot send control characters
    // to the terminal. The hex form beside it shows the real values.
    for (int i = 0; i < 4; ++i) magic += (h[i] >= 0x20 && h[i] < 0x7F) ? static_cast<char>(h[i]) : '?';
    // The total size and the two lengths are printed signed, as ContainerProblem judges them: a
    // stored 0xFFFFFFFF appears as -1, which explains a "negative" verdict.
    std::cout << "  magic           \"" << magic << "\" (" << HexOf(h, 4) << ")\n"
              << "  header size     " << UQ::DataFileHeaderU32(h, UQ::kDataFileHeaderSizeOffset) << "\n"
              << "  version         " << UQ::DataFileHeaderU64(h, UQ::kDataFileVersionOffset) << "\n"
              << "  aux value       " << UQ::DataFileHeaderU32(h, UQ::kDataFileAuxValueOffset) << "\n"
              << "  field 20        " << UQ::DataFileHeaderU32(h, UQ::kDataFileField20Offset) << "\n"
              << "  total size      " << UQ::DataFileHeaderI32(h, UQ::kDataFileTotalSizeOffset) << "\n"
              << "  content offset  " << UQ::DataFileHeaderU32(h, UQ::kDataFileContentOffsetOffset) << "\n"
              << "  stored length   " << UQ::DataFileHeaderI32(h, UQ::kDataFileStoredLengthOffset) << "\n"
              << "  method          " << method << " (" << MethodName(method) << ")\n"
              << "  key byte        0x" << HexOf(&key, 1) << "\n"
              << "  content length  " << UQ::DataFileHeaderI32(h, UQ::kDataFileContentLengthOffset) << "\n";
  }
  const DataKind kind = KindOf(kindOption, input);
  const DataFileCheck check = CheckDataFile(kind, input);
  if (check.loads) {
    UQ::UQDataFile data;
    // Loaded once more because the check does not hand back the content length. Should this second
    // load fail, the length is shown as 0.
    const uint32_t length = data.Load(LibraryPathForm(input)).ok() ? data.GetContentLength() : 0;
    std::cout << "  loads           yes, " << length << " bytes of content"
              << (kind != DataKind::kOther ? std::string(", as the ") + DataKindTitle(kind) : std::string())
              << (check.note.empty() ? "" : ", " + check.note) << "\n";
    return kExitOk;
  }
  std::cout << "  loads           no: " << check.why << "\n";
  return kExitFailedCheck;
}

}  // namespace

// Registers the three subcommands and returns before any of them runs. The option strings
// therefore live in shared pointers that the callbacks capture by value; locals would be gone when
// the parser writes to them. exitCode is captured as a pointer and must stay valid until parsing
// ends.
void AddDataCommand(CLI::App& app, int* exitCode) {
  CLI::App* data = AddCommandGroup(app, "data", "Make, open and inspect data file containers (.data)");

  auto pack = std::make_shared<PackOptions>();
  CLI::App* packCommand = data->add_subcommand("pack", "Store a file's bytes in a container");
  packCommand->add_option("input", pack->input, "The content (XML document or library content)")->required();
  packCommand->add_option("-o,--output", pack->output, "The container to write (- for standard output)")
      ->required();
  packCommand->add_option("--magic", pack->magic, "Four bytes: \"Vexo\" (default) or \"HLKB\"");
  packCommand->add_option("--method", pack->method,
                          "0 invert, 1 xor, 2 xor keeping zero, 3 xor keeping zero and key (default)");
  packCommand->add_option("--key", pack->key, "The key byte of methods 1 to 3 (default 0x5A)");
  packCommand->add_option("--version", pack->version, "The 64-bit version (default 1)");
  packCommand->add_option("--aux", pack->aux, "The auxiliary value at offset 16 (default 0)");
  AddKindOption(packCommand, &pack->kind);
  packCommand->add_flag(
      "--force", pack->force,
      "Write the file even when the library would not load it, or (a rule set) would reject "
      "an item");
  packCommand->footer(
      "A rule set (output BC01.data, or --kind rules) is checked as avcache rules check does: an item the\n"
      "loader rejects stops the write. \"-o -\" writes to standard output; a device, FIFO or socket is\n"
      "written to in place; a link to a regular file stays, and the file it leads to is replaced.\n" +
      std::string(kExitCodesText));
  packCommand->callback([pack, exitCode] { *exitCode = RunPack(*pack); });

  // first is the input path and second the output path, in the order RunUnpack takes them.
  auto unpack = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* unpackCommand = data->add_subcommand("unpack", "Write a container's decoded content");
  unpackCommand->add_option("input", unpack->first, "The container")->required();
  unpackCommand->add_option("-o,--output", unpack->second, "Where the content goes (- for standard output)")
      ->required();
  unpackCommand->footer(kExitCodesText);
  unpackCommand->callback([unpack, exitCode] { *exitCode = RunUnpack(unpack->first, unpack->second); });

  // first is the input path and second the --kind value, which must start as "auto" so that the
  // file name decides when the option is not given.
  auto info = std::make_shared<std::pair<std::string, std::string>>("", "auto");
  CLI::App* infoCommand =
      data->add_subcommand("info", "Print a container's header and whether the library would load it");
  infoCommand->add_option("input", info->first, "The container")->required();
  AddKindOption(infoCommand, &info->second);
  infoCommand->footer(kExitCodesText);
  infoCommand->callback([info, exitCode] { *exitCode = RunInfo(info->first, info->second); });
}

}  // namespace avcache
