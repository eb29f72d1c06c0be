// The scan host beside the plain hashing of the same files. BM_Scan/jobs:N
// runs `avcache scan -j N` over a generated tree of 133,795 files (sizes
// spread as in a developer's home folder: a few KiB typical, a long tail to
// 24 MiB; 2.2 GiB in all), each time with an empty cache folder, so that
// every file is hashed, looked up, matched against the sample rules, stored,
// and the cache saved at the end. Its anchor, run right after it in the same
// iteration, is `find TREE -type f -print0 | xargs -0 -P N md5sum` (for one
// job: `xargs -0 md5sum`, one md5sum at a time). Both print one line per
// file into /dev/null. The counter x_anchor is the ratio of the sums of
// wall times, cpu_x_anchor that of the CPU seconds (user and system, the
// anchor's with all its processes).
// The tree is made once under the temporary folder and kept for later runs
// (UQ_BENCH_SCAN_TREE names another one); UQ_BENCH_SMOKE=1 uses 2,000
// files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Makes the tree unless a complete one of the same shape is there.
class Tree {
 public:
  Tree() {
    const char* named = std::getenv("UQ_BENCH_SCAN_TREE");
    count_ = UQ::Bench::Smoke() ? 2000 : 133795;
    if (named != nullptr && named[0] != '\0') {
      root_ = named;
      return;
    }
    const fs::path base = UQ::Bench::ScratchFolder("uq_bench_scan");
    root_ = base / ("tree-" + std::to_string(count_));
    const fs::path marker = base / ("tree-" + std::to_string(count_) + ".done");
    if (fs::exists(marker)) return;
    fs::remove_all(root_);
    Make();
    std::ofstream(marker) << count_ << "\n";
  }
  const fs::path& root() const { return root_; }
  size_t count() const { return count_; }

 private:
  void Make() {
    std::mt19937_64 random(18);
    std::vector<char> pool(64u << 20);
    for (char& c : pool) c = static_cast<char>(random());
    std::lognormal_distribution<double> size(8.0, 1.9);
    const char* const extensions[] = {".c", ".h", ".py", ".txt", ".so", ".o", ".png", ".json", ".js", ""};
    std::vector<fs::path> folders = {root_};
    fs::create_directories(root_);
    char name[32];
    for (size_t i = 0; i < count_; ++i) {
      if (i % 40 == 0) {
        const size_t recent = folders.size() > 200 ? folders.size() - 200 : 0;
        const size_t from = random() % 10 < 7 ? recent : 0;
        const fs::path& parent = folders[from + random() % (folders.size() - from)];
        std::snprintf(name, sizeof name, "d%05zu", folders.size());
        folders.push_back(parent / name);
        fs::create_directories(folders.back());
      }
      const fs::path& folder = random() % 10 < 8 ? folders.back() : folders[random() % folders.size()];
      const size_t bytes = std::min<size_t>(static_cast<size_t>(size(random)), 24u << 20);
      const size_t offset = random() % (pool.size() - bytes);
      std::snprintf(name, sizeof name, "f%06zu%s", i, extensions[random() % 10]);
      std::ofstream out(folder / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(&i), sizeof i);  // every content differs
      out.write(pool.data() + offset, static_cast<std::streamsize>(bytes));
    }
  }

  fs::path root_;
  size_t count_ = 0;
};

Tree& TheTree() {
  static Tree* tree = new Tree;
  return *tree;
}

struct RunTimes {
  double wall = -1;  // seconds; negative when the run failed
  double cpu = 0;    // user and system seconds of the process and the children it waited for
};

// Runs `argv` with stdout into /dev/null; its times, with a negative wall
// time when it did not exit with one of `okCodes`.
RunTimes TimedRun(const std::vector<std::string>& argv, std::initializer_list<int> okCodes) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(&a[0]);
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  RunTimes times;
  if (spawned != 0) return times;
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status)) return times;
  for (int code : okCodes) {
    if (WEXITSTATUS(status) == code) times.wall = seconds;
  }
  return times;
}

std::vector<std::string> AnchorCommand(int jobs) {
  const std::string parallel = jobs > 1 ? " -P " + std::to_string(jobs) : "";
  return {"/bin/sh", "-c",
          "find '" + TheTree().root().string() + "' -type f -print0 | xargs -0" + parallel + " md5sum"};
}

void BM_Scan(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  const fs::path cacheHome = UQ::Bench::ScratchFolder("uq_bench_scan_state");
  setenv("XDG_CONFIG_HOME", cacheHome.c_str(), 1);
  const std::vector<std::string> scan = {AVCACHE_PATH, "scan", "-j", std::to_string(jobs),
                                         TheTree().root().string()};
  // Both read from the page cache, as the timed runs do.
  TimedRun(AnchorCommand(jobs), {0});
  RunTimes scanSum, anchorSum;
  anchorSum.wall = scanSum.wall = 0;
  for (auto _ : state) {
    fs::remove_all(cacheHome / "VexoAvScan");
    const RunTimes scanned = TimedRun(scan, {0, 1});
    const RunTimes anchor = TimedRun(AnchorCommand(jobs), {0});
    if (scanned.wall < 0 || anchor.wall < 0) {
      state.SkipWithError("a run failed");
      break;
    }
    state.SetIterationTime(scanned.wall);
    scanSum.wall += scanned.wall, scanSum.cpu += scanned.cpu;
    anchorSum.wall += anchor.wall, anchorSum.cpu += anchor.cpu;
  }
  if (anchorSum.wall > 0 && anchorSum.cpu > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["x_anchor"] = scanSum.wall / anchorSum.wall;
    state.counters["anchor_s"] = anchorSum.wall / n;
    // CPU seconds do not depend on how busy the machine is; wall time does,
    // and a pipeline of short-lived processes fares differently there from
    // one process's threads.
    state.counters["cpu_x_anchor"] = scanSum.cpu / anchorSum.cpu;
    state.counters["cpu_s"] = scanSum.cpu / n;
  }
  state.counters["files"] = static_cast<double>(TheTree().count());
}

BENCHMARK(BM_Scan)
    ->ArgName("jobs")
    ->Arg(8)
    ->Arg(1)
    ->Iterations(UQ::Bench::Smoke() ? 1 : 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("tree", TheTree().root().string());
  benchmark::AddCustomContext("files", std::to_string(TheTree().count()));
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
#ifdef NDEBUG
  benchmark::AddCustomContext("build", "optimised");
#else
  benchmark::AddCustomContext("build", "DEBUG: figures are not representative");
  std::fprintf(stderr, "warning: bench_scan built without NDEBUG\n");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
