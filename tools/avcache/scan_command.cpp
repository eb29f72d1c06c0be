// `avcache scan`: the reference host. It reaches the library only through
// the shared library it loads and the public header, as any scanner does:
// for each file it asks the cache, then the MD5 lists, then the rules,
// stores the verdict it reached (nothing found means clean, as after an
// engine that found nothing) and saves the cache at the end.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands.h"
#include "host_library.h"
#include "md5_file.h"
#include "scan_file.h"
#include "scan_report.h"
#include "scan_reporter.h"
#include "scan_walk.h"
#include "signer_table.h"
#include "text.h"

namespace avcache {
namespace {

struct ScanOptions {
  std::vector<std::string> paths;
  std::string library;
  std::string signers;
  std::string msSigned;
  unsigned jobs = 0;
  unsigned scanType = UQ::ScanType2;
  bool json = false;
  bool quiet = false;
  bool noSave = false;
  bool noRules = false;  // store white verdicts even without a rule set
};

class Scanner {
 public:
  // `storeUnmatched`: whether a white verdict reached because nothing
  // matched is stored; not without a rule set, since the same file may be
  // black under the rules once there are some, and the cache is asked first.
  Scanner(UQ::IAntiVirusCache* component, const SignerTable& signers, uint32_t types, bool storeUnmatched)
      : component_(component), signers_(signers), types_(types), storeUnmatched_(storeUnmatched) {}

  // `task` is one of `batch`'s; `reader` is the calling thread's own.
  ScanOutcome Scan(const TaskBatch& batch, const ScanTask& task, Md5Reader* reader) const {
    ScanOutcome outcome;
    outcome.path.assign(batch.Path(task), batch.PathSize(task));
    switch (task.kind) {
      case ScanTask::Kind::kFile:
        break;
      case ScanTask::Kind::kMissing:
        return Failed(std::move(outcome), ScanOutcome::Problem::kMissing, task.error);
      case ScanTask::Kind::kNotRegular:
        return Failed(std::move(outcome), ScanOutcome::Problem::kNotRegular, task.error);
      case ScanTask::Kind::kWalkError:
        return Failed(std::move(outcome), ScanOutcome::Problem::kUnreadable, task.error);
    }
    uint8_t digest[16];
    std::string error;
    switch (reader->Digest(batch.Path(task), digest, &outcome.bytes, &error)) {
      case Md5Reader::Result::kOk:
        break;
      case Md5Reader::Result::kNotRegular:  // replaced since the walk saw it
        return Failed(std::move(outcome), ScanOutcome::Problem::kNotRegular, error);
      case Md5Reader::Result::kUnreadable:
        return Failed(std::move(outcome), ScanOutcome::Problem::kUnreadable, "cannot read: " + error);
    }
    outcome.md5 = HexOf(digest, sizeof digest);
    std::vector<std::u16string> signerNames;
    const std::string absolute(batch.Absolute(task), batch.AbsoluteSize(task));
    if (!signers_.empty()) {
      for (const std::string& s : signers_.SignersOf(outcome.md5, absolute))
        signerNames.push_back(ToUtf16(s));
    }
    std::u16string path = LibraryPathForm(absolute);
    std::u16string name = path.substr(path.find_last_of(u'\\') + 1);
    ScanFile file(digest, std::move(name), std::move(path), std::move(signerNames),
                  !signers_.empty() && signers_.IsMsSigned(outcome.md5, absolute));

    UQ::CacheQueryResult query;
    component_->ScanMatchCache(&file, types_, &query);
    if ((query.hitTypes & types_) == types_) {
      outcome.source = VerdictSource::kCache;
      outcome.verdict = Worse(query);
      return outcome;
    }
    UQ::MatchResult verdict{};
    if (component_->MatchMd5(&file, &verdict)) {
      outcome.source = VerdictSource::kMd5List;
    } else if (component_->MatchRules(&file, &verdict)) {
      outcome.source = VerdictSource::kRule;
    } else {
      verdict = UQ::MatchResult{};
      verdict.category = UQ::kCategoryWhite;
      outcome.source = VerdictSource::kNone;
      outcome.stored = storeUnmatched_;
    }
    outcome.verdict = verdict;
    if (outcome.stored) component_->SetCacheItem(&file, types_, &verdict);
    return outcome;
  }

 private:
  static ScanOutcome Failed(ScanOutcome outcome, ScanOutcome::Problem problem, const std::string& why) {
    outcome.problem = problem;
    outcome.error = why;
    return outcome;
  }

  // Of the verdicts for the scan types asked for, the more severe one.
  UQ::MatchResult Worse(const UQ::CacheQueryResult& query) const {
    const bool two = (types_ & UQ::ScanType2) != 0;
    const bool one = (types_ & UQ::ScanType1) != 0;
    if (two && one) {
      return query.type1Result.category > query.type2Result.category ? query.type1Result : query.type2Result;
    }
    return two ? query.type2Result : query.type1Result;
  }

  UQ::IAntiVirusCache* component_;
  const SignerTable& signers_;
  uint32_t types_;
  bool storeUnmatched_;
};

// Runs the walk on a thread of its own, beside the library's start and the
// scanning; joined before the scan returns or throws (a scan that fails to
// start abandons the walk first).
class Walker {
 public:
  Walker(const std::vector<std::string>& paths, TaskQueue* queue)
      : queue_(queue), thread_([this, &paths, queue] { WalkArguments(paths, queue, &counts_); }) {}
  ~Walker() {
    if (thread_.joinable()) queue_->Abandon();
    Join();
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  // The counts are complete once this returns.
  const WalkCounts& Join() {
    if (thread_.joinable()) thread_.join();
    return counts_;
  }

 private:
  TaskQueue* queue_;
  WalkCounts counts_;
  std::thread thread_;
};

// The summary's last line: where the library kept what this scan learnt.
std::string CacheLine(const ScanOptions& options, const CacheFolderLookup& cacheFolder) {
  if (options.noSave) return "cache:         not saved (--no-save)\n";
  const std::string folder = cacheFolder ? cacheFolder() : std::string();
  if (folder.empty()) return "cache:         not saved: no application-data folder\n";
  return "cache saved:   " + folder + "\n";
}

int RunScan(const ScanOptions& options, const RuleSetCheck& ruleSetCheck,
            const CacheFolderLookup& cacheFolder) {
  const auto start = std::chrono::steady_clock::now();
  SignerTable signers;
  if (!options.signers.empty()) signers.LoadSigners(options.signers);
  if (!options.msSigned.empty()) signers.LoadMsSigned(options.msSigned);
  const std::string libraryPath = HostLibrary::Resolve(options.library);

  // The walk runs while the library starts; each task reaches the
  // scanning threads as soon as its folder is read.
  TaskQueue queue;
  Walker walker(options.paths, &queue);

  HostLibrary library;
  library.Open(libraryPath);
  // Without a rule set (no data folder, no rule file, one that does not
  // load or holds nothing) every file the cache and libraries do not know
  // would be stored white, and a later scan with the rules would be
  // answered from the cache first.
  std::string noRuleSet;
  if (ruleSetCheck && !options.noRules) noRuleSet = ruleSetCheck(libraryPath);
  if (!noRuleSet.empty()) {
    std::cerr << "avcache: " << kNoRuleSetLoaded << " (" << noRuleSet << "; --no-rules stores them)\n";
  }
  UQ::IAntiVirusCache* component = library.CreateStarted();
  Scanner scanner(component, signers, options.scanType, noRuleSet.empty());
  Reporter reporter(options.json, options.quiet);

  const unsigned jobs = std::max(1u, options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      Md5Reader reader;
      TaskBatch batch;
      while (queue.Next(&batch)) {
        Reporter::BatchOutput output;
        for (const ScanTask& task : batch.tasks) reporter.Record(scanner.Scan(batch, task, &reader), &output);
        reporter.Deliver(batch.number, std::move(output));
      }
    });
  }
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  std::thread ticks([&] {
    std::unique_lock<std::mutex> hold(doneMutex);
    while (!doneSignal.wait_for(hold, std::chrono::milliseconds(250), [&] { return done; })) {
      reporter.Tick(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    queue.pushed());
    }
  });
  for (std::thread& worker : workers) worker.join();
  {
    std::lock_guard<std::mutex> hold(doneMutex);
    done = true;
  }
  doneSignal.notify_all();
  ticks.join();
  reporter.Finish();
  reporter.summary().AddDanglingLinks(walker.Join().danglingLinks);
  library.Finish(component, !options.noSave);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ScanSummary& summary = reporter.summary();
  std::ostream& summaryStream = options.json ? std::cerr : std::cout;
  summary.Print(summaryStream, seconds);
  summaryStream << CacheLine(options, cacheFolder);
  if (!noRuleSet.empty()) {
    std::cout.flush();
    std::cerr << "avcache: no rule set loaded: " << summary.notStored()
              << " white verdicts were not stored\n";
    return 2;
  }
  if (summary.missingPaths() > 0) return 2;
  return summary.black() > 0 ? 1 : 0;
}

}  // namespace

void AddScanCommand(CLI::App& app, int* exitCode, RuleSetCheck ruleSetCheck, CacheFolderLookup cacheFolder) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* scan =
      app.add_subcommand("scan", "Scan files and folders through the shared library, as a host would");
  scan->add_option("paths", options->paths, "Files and folders (folders recursively)")->required();
  scan->add_option("-j,--jobs", options->jobs,
                   "Scanning threads sharing one component (default: the core count)");
  scan->add_flag("--json", options->json, "One JSON object per line and file; the summary goes to stderr");
  scan->add_flag("-q,--quiet", options->quiet, "Print only black verdicts and the summary");
  scan->add_option("--scan-type", options->scanType, "Scan type bits to ask and store: 1, 2 or 3 (both)")
      ->check(CLI::Range(1u, 3u));
  scan->add_option("--signers", options->signers,
                   "Lines \"md5-or-path<TAB>signer\" the host answers MatchSigner from");
  scan->add_option("--ms-signed", options->msSigned,
                   "Lines \"md5-or-path\" of files the host calls MS-signed");
  scan->add_option("--library", options->library,
                   "The shared library to load (default: the one beside this tool)");
  scan->add_flag("--no-rules", options->noRules,
                 "Store the white verdicts of files nothing matched even when no rule set is loaded");
  scan->add_flag("--no-save", options->noSave,
                 "Do not save the cache at the end (the library still reads the saved one): for a scan on a "
                 "machine whose cache folder belongs to someone else");
  scan->footer(
      "Without a rule set (no data folder, no BC01.data, one that does not load or holds no rule and no\n"
      "list entry) white verdicts are not stored, unless --no-rules is given.\n"
      "Exit codes: 0 nothing black found; 1 a black verdict; 2 incomplete: a missing path, no rule set\n"
      "loaded, or a usage error. An unreadable file, or a named path that is neither a file nor a folder,\n"
      "is reported and counted, but is no error.");
  scan->callback([options, exitCode, ruleSetCheck, cacheFolder] {
    *exitCode = RunScan(*options, ruleSetCheck, cacheFolder);
  });
}

}  // namespace avcache
