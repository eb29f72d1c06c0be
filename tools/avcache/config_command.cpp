// `avcache config make|show`: the cache configuration file "BB01.data" (the
// trimming settings) from name=value pairs, and back through the library's
// own reader.
#include <iostream>
#include <memory>
#include <sstream>

#include "base/uqdatafile.h"
#include "cache/uqcacheconfig.h"
#include "commands.h"
#include "container_writer.h"
#include "text.h"

namespace avcache {
namespace {

const char* const kSettings[] = {"ValidDuration", "MaxSize", "ReserveRate", "BaseValue"};

struct MakeOptions {
  std::string output, from, version = "1";
  std::vector<std::string> pairs;
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

int RunMake(const MakeOptions& o) {
  std::vector<std::pair<std::string, std::string>> pairs;  // name, place
  if (!o.from.empty()) {
    std::istringstream in(ReadWholeFile(o.from));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string trimmed = Trim(line);
      if (trimmed.empty() || trimmed[0] == '#') continue;
      pairs.push_back({trimmed, o.from + ":" + std::to_string(number)});
    }
  }
  for (const std::string& p : o.pairs) pairs.push_back({p, "argument \"" + p + "\""});
  if (pairs.empty()) throw ToolError("give settings as NAME=VALUE or with --from FILE");

  std::string settings;
  for (const auto& p : pairs) {
    const size_t eq = p.first.find('=');
    if (eq == std::string::npos) throw ToolError(p.second + ": expected NAME=VALUE");
    const std::string name = Trim(p.first.substr(0, eq));
    const std::string value = Trim(p.first.substr(eq + 1));
    bool known = false;
    for (const char* s : kSettings) known = known || name == s;
    if (!known)
      throw ToolError(p.second + ": \"" + name +
                      "\" is none of ValidDuration, MaxSize, ReserveRate, BaseValue");
    const uint64_t number = ParseNumber(value, 0xFFFFFFFFu, p.second);
    settings += "    <" + name + ">" + std::to_string(number) + "</" + name + ">\n";
  }
  const std::string document = "<Root>\n  <CacheExpired>\n" + settings + "  </CacheExpired>\n</Root>\n";
  ContainerFields fields;
  fields.version = ParseNumber(o.version, UINT64_MAX, "--version");
  WriteWholeFile(o.output, EncodeContainer(fields, document));
  std::cout << o.output << ": " << pairs.size() << " settings\n";
  return 0;
}

int RunShow(const std::string& path) {
  UQ::UQDataFile data;
  if (!data.Load(LibraryPathForm(path)))
    throw ToolError(path + ": the container does not load (see avcache data info)", 1);
  const std::string document = data.GetContent();
  // Read twice from two different starting values: a setting that the
  // document does not hold keeps each start, one that it holds reads the same.
  UQ::CacheConfig low{0, 0, 0, 0};
  UQ::CacheConfig high{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  if (!UQ::ParseCacheConfig(document, &low) || !UQ::ParseCacheConfig(document, &high)) {
    throw ToolError(path + ": no Root element with a CacheExpired child: nothing is trimmed with this file",
                    1);
  }
  const UQ::CacheConfig defaults;
  const uint32_t lows[] = {low.validDuration, low.maxSize, low.reserveRate, low.baseValue};
  const uint32_t highs[] = {high.validDuration, high.maxSize, high.reserveRate, high.baseValue};
  const uint32_t fallback[] = {defaults.validDuration, defaults.maxSize, defaults.reserveRate,
                               defaults.baseValue};
  for (int i = 0; i < 4; ++i) {
    if (lows[i] == highs[i]) {
      std::cout << kSettings[i] << "=" << lows[i] << "\n";
    } else {
      std::cout << "# " << kSettings[i] << " is not set: " << fallback[i] << "\n";
    }
  }
  return 0;
}

}  // namespace

void AddConfigCommand(CLI::App& app, int* exitCode) {
  CLI::App* config = app.add_subcommand("config", "Make and read the trimming settings file BB01.data");
  config->require_subcommand(1);
  auto make = std::make_shared<MakeOptions>();
  CLI::App* makeCommand = config->add_subcommand("make", "BB01.data from NAME=VALUE pairs");
  makeCommand->add_option("pairs", make->pairs,
                          "ValidDuration=DAYS MaxSize=MIB ReserveRate=PERCENT BaseValue=HITS");
  makeCommand->add_option("--from", make->from, "A file of NAME=VALUE lines (# starts a comment)");
  makeCommand->add_option("-o,--output", make->output, "The file to write")->required();
  makeCommand->add_option("--version", make->version, "Container version (default 1)");
  makeCommand->callback([make, exitCode] { *exitCode = RunMake(*make); });
  auto show = std::make_shared<std::string>();
  CLI::App* showCommand =
      config->add_subcommand("show", "The settings as NAME=VALUE lines, as the library reads them");
  showCommand->add_option("file", *show, "BB01.data")->required();
  showCommand->callback([show, exitCode] { *exitCode = RunShow(*show); });
}

}  // namespace avcache
