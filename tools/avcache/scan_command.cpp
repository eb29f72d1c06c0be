// `avcache scan`: the reference host. It reaches the library only through
// the shared library it loads and the public header, as any scanner does:
// for each file it asks the cache, then the MD5 lists, then the rules,
// stores the verdict it reached (nothing found means clean, as after an
// engine that found nothing) and saves the cache at the end.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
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
#include "signer_table.h"
#include "text.h"

namespace avcache {
namespace {

namespace fs = std::filesystem;

struct ScanOptions {
  std::vector<std::string> paths;
  std::string library;
  std::string signers;
  std::string msSigned;
  unsigned jobs = 0;
  unsigned scanType = UQ::ScanType2;
  bool json = false;
  bool quiet = false;
};

// One file to scan, or a walk failure to report in its place.
struct Task {
  std::string path;
  std::string error;
};

void Walk(const fs::path& folder, std::vector<Task>* tasks) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    tasks->push_back({folder.string(), "cannot read folder: " + error.message()});
    return;
  }
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& entry : entries) {
    std::error_code kind;
    // Folders reached through a link are not entered: a link can make a loop.
    if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
      Walk(entry.path(), tasks);
    } else if (entry.is_regular_file(kind)) {
      tasks->push_back({entry.path().string(), ""});
    }
  }
}

class Scanner {
 public:
  Scanner(UQ::IAntiVirusCache* component, const SignerTable& signers, uint32_t types)
      : component_(component), signers_(signers), types_(types) {}

  ScanOutcome Scan(const Task& task) const {
    ScanOutcome outcome;
    outcome.path = task.path;
    if (!task.error.empty()) {
      outcome.error = task.error;
      return outcome;
    }
    uint8_t digest[16];
    if (!Md5OfFile(task.path, digest, &outcome.bytes, &outcome.error)) {
      outcome.error = "cannot read: " + outcome.error;
      return outcome;
    }
    outcome.md5 = HexOf(digest, sizeof digest);
    const fs::path absolute = fs::absolute(task.path).lexically_normal();
    std::vector<std::u16string> signerNames;
    for (const std::string& s : signers_.SignersOf(outcome.md5, absolute.string()))
      signerNames.push_back(ToUtf16(s));
    ScanFile file(digest, ToUtf16(absolute.filename().string()), LibraryPathForm(absolute.string()),
                  std::move(signerNames), signers_.IsMsSigned(outcome.md5, absolute.string()));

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
    }
    outcome.verdict = verdict;
    component_->SetCacheItem(&file, types_, &verdict);
    return outcome;
  }

 private:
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
};

// Prints outcomes in walk order, whichever thread finishes first, and a
// progress line on a terminal's stderr.
class Reporter {
 public:
  Reporter(size_t count, const ScanOptions& options)
      : outcomes_(count), ready_(count, false), options_(options), progress_(::isatty(2) == 1) {}

  void Deliver(size_t index, ScanOutcome outcome) {
    std::lock_guard<std::mutex> hold(mutex_);
    outcomes_[index] = std::move(outcome);
    ready_[index] = true;
    while (next_ < outcomes_.size() && ready_[next_]) {
      Emit(outcomes_[next_]);
      outcomes_[next_] = ScanOutcome();  // printed: keep no more than needed
      ++next_;
    }
  }

  void ShowProgress(double seconds, bool final) {
    if (!progress_) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (final) {
      std::cerr << "\r\033[K" << std::flush;
      return;
    }
    const double mib = static_cast<double>(summary_.bytes()) / (1024.0 * 1024.0);
    char line[160];
    std::snprintf(line, sizeof line, "\r\033[K%llu/%zu files, %.1f MiB/s, %llu cache hits",
                  static_cast<unsigned long long>(summary_.files()), outcomes_.size(),
                  seconds > 0 ? mib / seconds : 0.0, static_cast<unsigned long long>(summary_.cacheHits()));
    std::cerr << line << std::flush;
  }

  ScanSummary& summary() { return summary_; }

 private:
  void Emit(const ScanOutcome& outcome) {
    summary_.Add(outcome);
    const bool printsLine =
        !outcome.error.empty() || options_.json || !options_.quiet || IsBlack(outcome.verdict);
    if (progress_ && printsLine)
      std::cerr << "\r\033[K";  // the progress line gives way; the next tick redraws it
    if (!outcome.error.empty()) {
      // Reported on stderr as well, so a JSON consumer's stdout stays one object per line.
      std::cerr << "avcache: " << outcome.path << ": " << outcome.error << "\n";
    }
    if (options_.json) {
      std::cout << OutcomeJson(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                << "\n";
    } else if (outcome.error.empty() && (!options_.quiet || IsBlack(outcome.verdict))) {
      std::cout << OutcomeLine(outcome) << "\n";
    }
    std::cout.flush();
  }

  std::mutex mutex_;
  std::vector<ScanOutcome> outcomes_;
  std::vector<bool> ready_;
  size_t next_ = 0;
  const ScanOptions& options_;
  bool progress_;
  ScanSummary summary_;
};

int RunScan(const ScanOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  SignerTable signers;
  if (!options.signers.empty()) signers.LoadSigners(options.signers);
  if (!options.msSigned.empty()) signers.LoadMsSigned(options.msSigned);

  // Arguments are checked before the library starts, so a typo costs nothing.
  std::vector<Task> tasks;
  uint64_t missing = 0;
  for (const std::string& path : options.paths) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
      std::cerr << "avcache: " << path << ": no such file or folder\n";
      ++missing;
    } else if (fs::is_directory(status)) {
      Walk(path, &tasks);
    } else {
      tasks.push_back({path, ""});
    }
  }

  HostLibrary library;
  library.Open(HostLibrary::Resolve(options.library));
  UQ::IAntiVirusCache* component = library.CreateStarted();
  Scanner scanner(component, signers, options.scanType);
  Reporter reporter(tasks.size(), options);
  for (uint64_t i = 0; i < missing; ++i) reporter.summary().AddMissingPath();

  const unsigned jobs = std::max(1u, options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < std::min<size_t>(jobs, std::max<size_t>(tasks.size(), 1)); ++j) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < tasks.size(); i = next++) reporter.Deliver(i, scanner.Scan(tasks[i]));
    });
  }
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  std::thread progress([&] {
    std::unique_lock<std::mutex> hold(doneMutex);
    while (!doneSignal.wait_for(hold, std::chrono::milliseconds(250), [&] { return done; })) {
      reporter.ShowProgress(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                            false);
    }
  });
  for (std::thread& worker : workers) worker.join();
  {
    std::lock_guard<std::mutex> hold(doneMutex);
    done = true;
  }
  doneSignal.notify_all();
  progress.join();
  reporter.ShowProgress(0, true);
  library.Finish(component, true);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (options.json) {
    reporter.summary().Print(std::cerr, seconds);
  } else {
    reporter.summary().Print(std::cout, seconds);
  }
  if (missing > 0) return 2;
  return reporter.summary().black() > 0 ? 1 : 0;
}

}  // namespace

void AddScanCommand(CLI::App& app, int* exitCode) {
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
  scan->footer(
      "Exit codes: 0 nothing black found, 1 a black verdict, 2 an error (a missing path; an unreadable "
      "file is reported and counted, but is no error).");
  scan->callback([options, exitCode] { *exitCode = RunScan(*options); });
}

}  // namespace avcache
