// `avcache config make|show`: the cache configuration file "BB01.data" (the
// trimming settings) from name=value pairs, and back through the library's
// own reader.
#include <iostream>
#include <memory>

#include "base/uqdatafile.h"
#include "cache/cacheconfig.h"
#include "commands.h"
#include "container_writer.h"
#include "file_io.h"
#include "text.h"

namespace avcache {
namespace {

const char* const kSettings[] = {"ValidDuration", "MaxSize", "ReserveRate", "BaseValue"};

struct MakeOptions {
  std::string output, from, version = "1";
  std::vector<std::string> pairs;
  bool force = false;
};

// MaxSize × 2^20 is computed in 32 bits when the budget is taken, so from
// 4096 MiB on it wraps around.
constexpr uint64_t kLargestUnwrappedMaxSize = 4095;

// The settings the library trims by: those given, the library's defaults
// for the others.
struct Effective {
  uint64_t valid, maxSize, reserve;
};
Effective EffectiveSettings(const bool given[4], const uint64_t values[4]) {
  const UQ::CacheConfig defaults;
  return {given[0] ? values[0] : defaults.validDuration, given[1] ? values[1] : defaults.maxSize,
          given[2] ? values[2] : defaults.reserveRate};
}

// What the expiry drops at the next save, for the summary line.
std::string ExpiryText(const bool given[4], const uint64_t values[4]) {
  const uint64_t valid = EffectiveSettings(given, values).valid;
  return std::string("the next save drops entries last hit more than ") + std::to_string(valid) +
         (valid == 1 ? " day" : " days") + " ago" + (given[0] ? "" : " (ValidDuration not set)");
}

// The settings that make the next save drop far more than they seem to,
// one warning each: a budget of 0 empties caches above MaxSize (any cache,
// for MaxSize 0); a wrapped MaxSize keeps a budget far from the one written.
std::vector<std::string> DropWarnings(const bool given[4], const uint64_t values[4]) {
  const Effective e = EffectiveSettings(given, values);
  const uint64_t maxSize = e.maxSize, reserve = e.reserve;
  std::vector<std::string> warnings;
  const uint64_t budget = static_cast<uint64_t>(double(uint32_t(maxSize << 20)) * double(reserve) / 100.0);
  const std::string setting = "MaxSize=" + std::to_string(maxSize) + (given[1] ? "" : " (not set)") +
                              ", ReserveRate=" + std::to_string(reserve) + (given[2] ? "" : " (not set)");
  if (maxSize == 0) {
    warnings.push_back(setting +
                       ": the next save drops every entry: caches holding anything are above 0 MiB");
  } else if (budget == 0) {
    warnings.push_back(setting + ": the size budget is 0 bytes, so a save that finds the caches above " +
                       std::to_string(maxSize) + " MiB drops every entry");
  }
  if (maxSize > kLargestUnwrappedMaxSize) {
    warnings.push_back(
        "MaxSize=" + std::to_string(maxSize) +
        " wraps around in the budget (MaxSize x 2^20 in 32 bits): a save that finds the caches "
        "above " +
        std::to_string(maxSize) + " MiB keeps " + std::to_string(budget >> 20) + " MiB of them, not " +
        std::to_string(maxSize * reserve / 100) + " MiB");
  }
  return warnings;
}

int RunMake(const MakeOptions& o) {
  struct Pair {
    std::string text, place;
    int failure;  // the exit code of a fault in it: a line of --from is input, an argument usage
  };
  std::vector<Pair> pairs;
  if (!o.from.empty()) {
    ForEachListLine(o.from, [&pairs](const std::string& line, const std::string& place) {
      pairs.push_back({line, place, kExitFailedCheck});
    });
  }
  for (const std::string& p : o.pairs) pairs.push_back({p, "argument \"" + p + "\"", kExitCannotRun});
  if (pairs.empty()) throw ToolError("give settings as NAME=VALUE or with --from FILE");

  std::string settings;
  bool given[4] = {};
  uint64_t values[4] = {};
  for (const Pair& p : pairs) {
    const size_t eq = p.text.find('=');
    if (eq == std::string::npos) throw ToolError(p.place + ": expected NAME=VALUE", p.failure);
    const std::string name = Trim(p.text.substr(0, eq));
    const std::string value = Trim(p.text.substr(eq + 1));
    int index = -1;
    for (int i = 0; i < 4; ++i) {
      if (name == kSettings[i]) index = i;
    }
    if (index < 0)
      throw ToolError(
          p.place + ": \"" + name + "\" is none of ValidDuration, MaxSize, ReserveRate, BaseValue",
          p.failure);
    uint64_t number = 0;
    try {
      number = ParseNumber(value, 0xFFFFFFFFu, p.place);
    } catch (const ToolError& e) {
      throw ToolError(e.what(), p.failure);
    }
    if (index == 1 && number > kLargestUnwrappedMaxSize && !o.force) {
      throw ToolError(p.place + ": MaxSize " + std::to_string(number) +
                          " wraps around in the library's budget (MaxSize x 2^20 in 32 bits); give at most " +
                          std::to_string(kLargestUnwrappedMaxSize) + ", or --force to write it anyway",
                      p.failure);
    }
    // A setting given twice: the library reads the first one.
    if (!given[index]) values[index] = number;
    given[index] = true;
    settings += "    <" + name + ">" + std::to_string(number) + "</" + name + ">\n";
  }
  const std::string document = "<Root>\n  <CacheExpired>\n" + settings + "  </CacheExpired>\n</Root>\n";
  ContainerFields fields;
  fields.version = ParseNumber(o.version, UINT64_MAX, "--version");
  WriteWholeFile(o.output, EncodeContainer(fields, document));
  ReportStream(o.output) << o.output << ": " << pairs.size() << " settings; " << ExpiryText(given, values)
                         << "\n";
  for (const std::string& warning : DropWarnings(given, values))
    std::cerr << "avcache: warning: " << warning << "\n";
  return 0;
}

int RunShow(const std::string& path) {
  UQ::UQDataFile data;
  LoadContainer(path, &data);
  const std::string document = data.GetContent();
  // Read twice from two different starting values: a setting that the
  // document does not hold keeps each start, one that it holds reads the same.
  UQ::CacheConfig low{0, 0, 0, 0};
  UQ::CacheConfig high{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  if (!UQ::ParseCacheConfig(document, &low).ok() || !UQ::ParseCacheConfig(document, &high).ok()) {
    throw ToolError(path + ": no Root element with a CacheExpired child: nothing is trimmed with this file",
                    kExitFailedCheck);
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
  CLI::App* config = AddCommandGroup(app, "config", "Make and read the trimming settings file BB01.data");
  auto make = std::make_shared<MakeOptions>();
  CLI::App* makeCommand = config->add_subcommand("make", "BB01.data from NAME=VALUE pairs");
  makeCommand->add_option("pairs", make->pairs,
                          "ValidDuration=DAYS MaxSize=MIB ReserveRate=PERCENT BaseValue=HITS");
  makeCommand->add_option("--from", make->from, "A file of NAME=VALUE lines (# starts a comment)");
  makeCommand->add_option("-o,--output", make->output, "The file to write (- for standard output)")
      ->required();
  makeCommand->add_option("--version", make->version, "Container version (default 1)");
  makeCommand->add_flag("--force", make->force, "Write a MaxSize of 4096 or more, which wraps around");
  makeCommand->footer(
      "Says what the next save drops under the settings written: entries past ValidDuration; and\n"
      "warns on stderr when it drops every entry (a size budget of 0) or MaxSize wraps around.\n" +
      std::string(kExitCodesText));
  makeCommand->callback([make, exitCode] { *exitCode = RunMake(*make); });
  AddFileCommand(config, "show", "The settings as NAME=VALUE lines, as the library reads them", "BB01.data",
                 RunShow, exitCode);
}

}  // namespace avcache
