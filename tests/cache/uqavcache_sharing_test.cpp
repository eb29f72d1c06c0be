// Several processes on one cache folder, each with its own cache: what one
// saved survives another's later save. The processes are children of the
// test running a small script, one step at a time when the test says so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache/cache_test_entries.h"
#include "cache/cachefilesync.h"
#include "cache/uqavcacheimpl.h"
#include "platform/faultinjection.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/datafile_producer.h"
#include "support/environment.h"
#include "support/fake_scan_file_info.h"
#include "support/library_producer.h"
#include "support/links.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Platform::FaultPoint;
namespace Fault = Platform::FaultInjection;
using namespace Test;

constexpr char16_t kSaveFunction[] = u"UQ::UQAvCacheImpl::SaveCacheToFile";
constexpr char kCacheRel[] = "appdata/VexoAvScan";
constexpr char kLockRel[] = "appdata/VexoAvScan/ScanCacheLock";

constexpr char kChildTest[] = "CacheSharingTest.ScriptedProcess";

// The sandbox's data and cache folders, as the test's own MakeLocations
// names them, handed to a child in its environment.
ChildEnv LocationsEnv(const Sandbox& sb) {
  return {{"UQ_SHARE_ROOT", sb.root()},
          {"UQ_SHARE_DATA", ToUtf8(sb.WinPath("data"))},
          {"UQ_SHARE_CACHE", ToUtf8(sb.WinPath("appdata/VexoAvScan"))}};
}

std::shared_ptr<const Locations> LocationsFromEnv() {
  const char* data = std::getenv("UQ_SHARE_DATA");
  const char* cache = std::getenv("UQ_SHARE_CACHE");
  return std::make_shared<FixedLocations>(ToUtf16(data != nullptr ? data : ""),
                                          ToUtf16(cache != nullptr ? cache : ""));
}

MatchResult Verdict(uint32_t category) {
  MatchResult verdict{};
  verdict.category = category;
  verdict.level = category == 1 ? 0 : 2;
  std::snprintf(verdict.name, sizeof verdict.name, "%s", category == 1 ? "" : "Trojan.Shared");
  return verdict;
}

// What the cache answers for digest `n` (scan type 2): 0 nothing, 1 white,
// 2 or 3 black.
uint32_t Answer(UQAvCacheImpl& cache, uint64_t n) {
  FakeScanFileInfo file(DigestFromNumber(n));
  CacheQueryResult query{};
  SharedCacheHold hold(cache.lock());
  if (!cache.GetWhiteCacheItem(&file, ScanType2, &query)) cache.GetBlackCacheItem(&file, ScanType2, &query);
  return (query.hitTypes & ScanType2) != 0 ? query.type2Result.category : 0;
}

void Store(UQAvCacheImpl& cache, uint64_t n, uint32_t category) {
  FakeScanFileInfo file(DigestFromNumber(n));
  const MatchResult verdict = Verdict(category);
  ExclusiveCacheHold hold(cache.lock());
  if (!cache.SetWhiteCacheItem(&file, ScanType2, &verdict))
    cache.SetBlackCacheItem(&file, ScanType2, &verdict);
}

void Delete(UQAvCacheImpl& cache, uint64_t n) {
  FakeScanFileInfo file(DigestFromNumber(n));
  ExclusiveCacheHold hold(cache.lock());
  if (!cache.DeleteWhiteCacheItem(&file, ScanType2)) cache.DeleteBlackCacheItem(&file, ScanType2);
}

// The child: runs UQ_SHARE_SCRIPT, steps separated by ';':
//   init            construct the cache and Init it (load, then merge)
//   w A B / b A B   store digests A..B white / black (risk)
//   d A B           delete digests A..B
//   save            SaveCacheToFile
//   wait NAME       wait until the file <root>/NAME exists
//   lock            take the folder's save lock and hold it
//   sleep           sleep for a minute
//   say TEXT        print TEXT on a line of its own
TEST(CacheSharingTest, ScriptedProcess) {
  if (!InChild()) GTEST_SKIP() << "a child of the tests below";
  const char* rootText = std::getenv("UQ_SHARE_ROOT");
  const char* scriptText = std::getenv("UQ_SHARE_SCRIPT");
  ASSERT_TRUE(rootText != nullptr && scriptText != nullptr);
  const std::string root = rootText;
  std::unique_ptr<UQAvCacheImpl> cache;
  std::stringstream script(scriptText);
  std::string step;
  while (std::getline(script, step, ';')) {
    std::istringstream words(step);
    std::string verb;
    words >> verb;
    if (verb == "init") {
      cache.reset(new UQAvCacheImpl(LocationsFromEnv()));
      cache->Init();
    } else if (verb == "w" || verb == "b" || verb == "d") {
      uint64_t from = 0, to = 0;
      words >> from >> to;
      ASSERT_TRUE(cache != nullptr);
      for (uint64_t n = from; n <= to; ++n) {
        if (verb == "d") {
          Delete(*cache, n);
        } else {
          Store(*cache, n, verb == "w" ? 1 : 2);
        }
      }
    } else if (verb == "save") {
      ASSERT_TRUE(cache != nullptr);
      cache->SaveCacheToFile();
    } else if (verb == "wait") {
      std::string name;
      words >> name;
      const std::string path = root + "/" + name;
      for (int i = 0; i < 30000; ++i) {
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
          std::fclose(f);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (verb == "lock") {
      // Takes the folder's save lock and keeps it until the process ends.
      static Platform::FileLock held;
      ASSERT_TRUE(held.Open(LocationsFromEnv()->CacheFolder() + u"\\ScanCacheLock").ok());
      ASSERT_TRUE(held.Lock(1000).ok());
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (verb == "say") {
      std::string text;
      words >> text;
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
    } else {
      FAIL() << "unknown step " << step;
    }
  }
  if (cache) cache->ClearCaches();
}

// A scripted child process over the sandbox's folders.
class Process {
 public:
  Process(const Sandbox& sb, const std::string& script) {
    ChildEnv env = LocationsEnv(sb);
    env.emplace_back("UQ_SHARE_SCRIPT", script);
    started_ = child_.Start(kChildTest, env);
  }
  bool started() const { return started_; }
  bool WaitFor(const std::string& text) { return child_.WaitForOutput(text); }
  void Kill() { child_.Kill(); }
  // The child's result once it ended: exit code 0 when every step passed.
  ChildResult Finish() { return child_.Wait(); }

 private:
  ChildProcess child_;
  bool started_ = false;
};

void Signal(const Sandbox& sb, const std::string& name) { sb.WriteFile(name, "go"); }

std::string Range(const char* verb, uint64_t from, uint64_t count) {
  return std::string(verb) + " " + std::to_string(from) + " " + std::to_string(from + count - 1);
}

TEST(CacheSharingTest, ProcessesSavingInTurnAndAtOnce_KeepEveryProcesssVerdicts) {
  constexpr int kProcesses = 6;
  constexpr uint64_t kWhite = 400, kBlack = 60;
  for (bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "saving at once" : "saving in turn");
    Sandbox sb;
    sb.MakeDir("appdata/VexoAvScan");
    std::vector<std::unique_ptr<Process>> processes;
    for (int p = 0; p < kProcesses; ++p) {
      const uint64_t base = 100000 * uint64_t(p + 1);
      // Every process starts before any saves, so none loads another's work.
      const std::string script = "init;say ready;wait loaded;" + Range("w", base, kWhite) + ";" +
                                 Range("b", base + kWhite, kBlack) + ";wait save" +
                                 (atOnce ? "" : std::to_string(p)) + ";save;say saved";
      processes.emplace_back(new Process(sb, script));
      ASSERT_TRUE(processes.back()->started());
    }
    for (auto& p : processes) ASSERT_TRUE(p->WaitFor("ready"));
    Signal(sb, "loaded");
    if (atOnce) {
      Signal(sb, "save");
    } else {
      for (int p = 0; p < kProcesses; ++p) {
        Signal(sb, "save" + std::to_string(p));
        ASSERT_TRUE(processes[p]->WaitFor("saved"));
      }
    }
    for (auto& p : processes) {
      const ChildResult r = p->Finish();
      EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    UQAvCacheImpl loaded(sb.MakeLocations());
    loaded.Init();
    for (int p = 0; p < kProcesses; ++p) {
      const uint64_t base = 100000 * uint64_t(p + 1);
      for (uint64_t n = base; n < base + kWhite; ++n) ASSERT_EQ(Answer(loaded, n), 1u) << p << " " << n;
      for (uint64_t n = base + kWhite; n < base + kWhite + kBlack; ++n) ASSERT_EQ(Answer(loaded, n), 2u) << n;
    }
    loaded.ClearCaches();
  }
}

TEST(CacheSharingTest, DeleteInOneProcess_IsNotUndoneByAnothersLaterSave) {
  Sandbox sb;
  sb.MakeDir("appdata/VexoAvScan");
  {
    Process setup(sb, "init;w 1 3;b 4 5;save");
    EXPECT_EQ(setup.Finish().exitCode, 0);
  }
  // Both load 1..5. The first deletes 1 and 4 and changes 2 to black; the
  // second, holding all of them unchanged, stores 6 and saves last.
  Process deleting(sb, "init;say ready;wait go1;d 1 1;d 4 4;b 2 2;save;say saved");
  Process storing(sb, "init;say ready;wait go2;w 6 6;save;say saved");
  ASSERT_TRUE(deleting.WaitFor("ready") && storing.WaitFor("ready"));
  Signal(sb, "go1");
  ASSERT_TRUE(deleting.WaitFor("saved"));
  Signal(sb, "go2");
  ASSERT_TRUE(storing.WaitFor("saved"));
  EXPECT_EQ(deleting.Finish().exitCode, 0);
  EXPECT_EQ(storing.Finish().exitCode, 0);

  UQAvCacheImpl loaded(sb.MakeLocations());
  loaded.Init();
  EXPECT_EQ(Answer(loaded, 1), 0u);
  EXPECT_EQ(Answer(loaded, 2), 2u);
  EXPECT_EQ(Answer(loaded, 3), 1u);
  EXPECT_EQ(Answer(loaded, 4), 0u);
  EXPECT_EQ(Answer(loaded, 5), 2u);
  EXPECT_EQ(Answer(loaded, 6), 1u);
  loaded.ClearCaches();
}

TEST(CacheSharingTest, NewerLibraryMergedByOneProcess_HoldsOverAnothersOwnStore) {
  Sandbox sb;
  sb.MakeDir("appdata/VexoAvScan");
  const std::string hot = sb.Path("data/BE01.data");
  sb.MakeDir("data");
  DataFileFields hotFields;
  hotFields.version = 5;
  WriteDataFile(hot, hotFields, LibraryContent({DigestFromNumber(1)}, {}));
  // The older process merged version 5, then stores digest 2 white itself.
  Process older(sb, "init;say ready;wait go;w 2 2;save;say saved");
  ASSERT_TRUE(older.WaitFor("ready"));
  // The updater delivers version 6, which declares digest 2 black; a process
  // started now merges it and saves first.
  hotFields.version = 6;
  WriteDataFile(hot, hotFields,
                LibraryContent({DigestFromNumber(1)}, {{DigestFromNumber(2), 3, 2, 0, "Hot.Bad"}}));
  {
    Process newer(sb, "init;save");
    EXPECT_EQ(newer.Finish().exitCode, 0);
  }
  Signal(sb, "go");
  ASSERT_TRUE(older.WaitFor("saved"));
  EXPECT_EQ(older.Finish().exitCode, 0);

  // The files alone, without the merge a start would make.
  UQAvCacheImpl loaded(sb.MakeLocations());
  EXPECT_TRUE(loaded.LoadCacheFiles().ok());
  EXPECT_EQ(Answer(loaded, 1), 1u);
  EXPECT_EQ(Answer(loaded, 2), 3u);  // the library's verdict, not the older process's store
  ExclusiveCacheHold hold(loaded.lock());
  EXPECT_EQ(loaded.cacheFileHeaderForTesting().hotVersion, 6u);
  loaded.ClearCaches();
}

bool SavedWithoutMerging(const LogCapture& log) {
  for (const CapturedRecord& r : log.Records()) {
    if (r.function == kSaveFunction && r.line == 1015 &&
        r.message.find(u"cache files saved without the other processes' changes") == 0) {
      return true;
    }
  }
  return false;
}

// A cache started on the sandbox's folders stores digest 1 white and saves.
struct SaveOutcome {
  bool withoutMerging;  // the save said it could not have the save lock
  bool succeeded;
};
SaveOutcome StoreOneAndSave(const Sandbox& sb) {
  UQAvCacheImpl cache(sb.MakeLocations());
  cache.Init();
  Store(cache, 1, 1);
  LogCapture log;
  cache.SaveCacheToFile();
  cache.ClearCaches();
  return {SavedWithoutMerging(log),
          log.Has(LogLevelInfo, kSaveFunction, 1031, u"save cache to file succeed")};
}

TEST(CacheSharingTest, SaveLockOfAKilledHolder_IsTakenByTheNextSave) {
  Sandbox sb;
  sb.MakeDir(kCacheRel);
  Process holder(sb, "lock;say locked;sleep");
  ASSERT_TRUE(holder.WaitFor("locked"));
  holder.Kill();
  holder.Finish();
  const SaveOutcome saved = StoreOneAndSave(sb);
  EXPECT_FALSE(saved.withoutMerging);
  EXPECT_TRUE(saved.succeeded);
}

TEST(CacheSharingTest, SaveLockFileThatIsALink_SaveGoesOnWithoutMergingAndSaysSo) {
  Sandbox sb;
  sb.MakeDir(kCacheRel);
  sb.WriteFile("elsewhere", "");
  ScopedSymbolicLink link(sb.Path("elsewhere"), sb.Path(kLockRel));
  // Wine shows a link to a file as the plain file: it cannot show this.
  if (!link.made() || RunningUnderWine()) GTEST_SKIP() << "no symbolic link to a file shows here";
  const SaveOutcome saved = StoreOneAndSave(sb);
  EXPECT_TRUE(saved.withoutMerging);
  EXPECT_TRUE(saved.succeeded);
  UQAvCacheImpl loaded(sb.MakeLocations());
  loaded.Init();
  EXPECT_EQ(Answer(loaded, 1), 1u);
  loaded.ClearCaches();
}

// A file that could not be read at start holds verdicts this process never
// saw: its save reads the file then and merges it, and where even that
// fails, leaves the file as it is and still saves the other one.
TEST(CacheSharingTest, CacheFileUnreadAtStart_IsMergedOrLeftByTheSave) {
  enum class Later { kReadable, kStillUnreadable };
  const struct {
    const char* name;
    FaultPoint point;
    const char16_t* file;
    Later later;
  } cases[] = {
      {"white file's read fails once", FaultPoint::kRead, u"WScanCache", Later::kReadable},
      {"black file's read fails once", FaultPoint::kRead, u"BScanCache", Later::kReadable},
      {"black file's open fails once", FaultPoint::kOpenForRead, u"BScanCache", Later::kReadable},
      {"white file's open fails once", FaultPoint::kOpenForRead, u"WScanCache", Later::kReadable},
      {"black file's reads keep failing", FaultPoint::kRead, u"BScanCache", Later::kStillUnreadable},
      {"white file's opens keep failing", FaultPoint::kOpenForRead, u"WScanCache", Later::kStillUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    {
      UQAvCacheImpl first(sb.MakeLocations());
      first.Init();
      for (uint64_t n = 1; n <= 50; ++n) Store(first, n, 1);
      for (uint64_t n = 51; n <= 80; ++n) Store(first, n, 2);
      first.SaveCacheToFile();
      first.ClearCaches();
    }
    const std::string whiteBefore = sb.ReadFile("appdata/VexoAvScan/WScanCache");
    const std::string blackBefore = sb.ReadFile("appdata/VexoAvScan/BScanCache");
    const bool whiteHit = std::u16string(c.file) == u"WScanCache";
    {
      UQAvCacheImpl second(sb.MakeLocations());
      Fault::Arm(c.point, 0, c.later == Later::kReadable ? 1 : -1, c.file);
      second.Init();
      EXPECT_EQ(Answer(second, whiteHit ? 1 : 51), 0u);  // not loaded
      Store(second, 200, 1);
      Store(second, 201, 2);
      LogCapture log;
      second.SaveCacheToFile();
      Fault::Reset();
      const bool kept = c.later == Later::kStillUnreadable;
      EXPECT_EQ(log.Has(LogLevelInfo, kSaveFunction, 1031, u"save cache to file succeed"), !kept);
      if (kept) {
        EXPECT_EQ(sb.ReadFile(whiteHit ? "appdata/VexoAvScan/WScanCache" : "appdata/VexoAvScan/BScanCache"),
                  whiteHit ? whiteBefore : blackBefore);
      }
      second.ClearCaches();
    }
    UQAvCacheImpl loaded(sb.MakeLocations());
    EXPECT_TRUE(loaded.LoadCacheFiles().ok());
    for (uint64_t n = 1; n <= 50; ++n) ASSERT_EQ(Answer(loaded, n), 1u) << n;
    for (uint64_t n = 51; n <= 80; ++n) ASSERT_EQ(Answer(loaded, n), 2u) << n;
    // Each file replaced holds the new verdict of its kind; the file left
    // alone does not.
    const bool kept = c.later == Later::kStillUnreadable;
    EXPECT_EQ(Answer(loaded, 200), kept && whiteHit ? 0u : 1u);
    EXPECT_EQ(Answer(loaded, 201), kept && !whiteHit ? 0u : 2u);
    loaded.ClearCaches();
  }
}

// How often the calls of one fault point named each cache file.
class CacheFileCalls {
 public:
  CacheFileCalls(FaultPoint point, const UQAvCacheImpl& cache)
      : white_(cache.whiteCachePath()), black_(cache.blackCachePath()) {
    Fault::Observe(point, &CacheFileCalls::Seen, this);
  }
  ~CacheFileCalls() { Fault::Reset(); }
  CacheFileCalls(const CacheFileCalls&) = delete;
  CacheFileCalls& operator=(const CacheFileCalls&) = delete;
  // The calls on each file since the last Take, white and black.
  std::pair<int, int> Take() {
    const std::pair<int, int> seen{white_count_.exchange(0), black_count_.exchange(0)};
    return seen;
  }

 private:
  static void Seen(void* context, const std::u16string& path) {
    auto* self = static_cast<CacheFileCalls*>(context);
    if (path == self->white_) ++self->white_count_;
    if (path == self->black_) ++self->black_count_;
  }
  const std::u16string white_;
  const std::u16string black_;
  std::atomic<int> white_count_{0};
  std::atomic<int> black_count_{0};
};

// Each use opens each cache file once: the load without asking first
// whether it is there, a save's look and its read of a file another process
// wrote through one handle, and the identity of a file just written comes
// from the handle it was written through, so that the next save finds it
// unchanged with its look alone.
TEST(CacheSharingTest, LoadAndSave_OpenEachCacheFileOncePerUse) {
  Sandbox sb;
  UQAvCacheImpl other(sb.MakeLocations());
  other.Init();
  Store(other, 1, 1);
  Store(other, 2, 2);
  other.SaveCacheToFile();

  UQAvCacheImpl cache(sb.MakeLocations());
  const std::pair<int, int> once{1, 1};
  {
    CacheFileCalls opens(FaultPoint::kOpenForRead, cache);
    CacheFileCalls looks(FaultPoint::kQueryAttributes, cache);
    cache.Init();
    EXPECT_EQ(opens.Take(), once);
    EXPECT_EQ(looks.Take(), std::make_pair(0, 0));
  }
  EXPECT_EQ(Answer(cache, 1), 1u);
  {
    CacheFileCalls opens(FaultPoint::kOpenForRead, cache);
    cache.SaveCacheToFile();  // the files as loaded: nothing to merge
    EXPECT_EQ(opens.Take(), once);
  }
  Store(other, 3, 1);
  Store(other, 4, 2);
  other.SaveCacheToFile();
  {
    CacheFileCalls opens(FaultPoint::kOpenForRead, cache);
    cache.SaveCacheToFile();  // both files merged
    EXPECT_EQ(opens.Take(), once);
  }
  EXPECT_EQ(Answer(cache, 3), 1u);
  EXPECT_EQ(Answer(cache, 4), 2u);
  {
    CacheFileCalls opens(FaultPoint::kOpenForRead, cache);
    CacheFileCalls reads(FaultPoint::kRead, cache);
    cache.SaveCacheToFile();  // as this process wrote them: only the header is read
    EXPECT_EQ(opens.Take(), once);
    EXPECT_EQ(reads.Take(), once);
  }
  other.ClearCaches();
  cache.ClearCaches();
}

// A save cut between its two files leaves the new white file beside the old
// black one: a digest set black, saved, then set white is in both. The load
// keeps the later verdict, and a later delete of it leaves nothing behind.
TEST(CacheSharingTest, SaveCutBetweenItsFiles_OldBlackVerdictDoesNotComeBack) {
  Sandbox sb;
  {
    UQAvCacheImpl cache(sb.MakeLocations());
    cache.Init();
    Store(cache, 7, 2);
    cache.SaveCacheToFile();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later stamp
    Store(cache, 7, 1);
    Fault::Arm(FaultPoint::kMove, 0, -1, u"BScanCache");
    cache.SaveCacheToFile();
    Fault::Reset();
    cache.ClearCaches();
  }
  {
    UQAvCacheImpl restarted(sb.MakeLocations());
    EXPECT_TRUE(restarted.LoadCacheFiles().ok());
    EXPECT_EQ(Answer(restarted, 7), 1u);
    Delete(restarted, 7);
    EXPECT_EQ(Answer(restarted, 7), 0u);
    restarted.SaveCacheToFile();
    restarted.ClearCaches();
  }
  UQAvCacheImpl loaded(sb.MakeLocations());
  EXPECT_TRUE(loaded.LoadCacheFiles().ok());
  EXPECT_EQ(Answer(loaded, 7), 0u);
  loaded.ClearCaches();
}

// A pair whose white file was written after its black one (a save cut
// between them) is walked for twins at load; a pair from one whole save,
// black written last, holds none and is not walked.
TEST(CacheSharingTest, DigestWhiteAndBlackAtLoad_LaterStampKeepsItsScanTypes) {
  const struct {
    const char* name;
    uint32_t whiteTypes, whiteStamp, blackTypes, blackStamp;
    bool whiteWrittenLast;
    uint32_t whiteLeft, blackLeft;  // types left; 0: the entry is gone
  } cases[] = {
      {"white later", 2, 200, 2, 100, true, 2, 0},
      {"black later", 2, 100, 2, 200, true, 0, 2},
      {"a tie goes to black", 2, 100, 2, 100, true, 0, 2},
      {"only the shared type moves", 3, 200, 2, 100, true, 3, 0},
      {"the loser keeps its other type", 2, 200, 3, 100, true, 2, 1},
      {"no shared type: both stay", 1, 200, 2, 100, true, 1, 2},
      {"black file written last: not walked", 2, 200, 2, 100, false, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    {
      OwnedCache writer;
      PutWhite(writer.impl, KeyOf(9), c.whiteTypes, 1, c.whiteStamp);
      PutBlack(writer.impl, KeyOf(9), c.blackTypes, 1, c.blackStamp);
      writer.impl.SaveCacheToFile();
    }
    if (c.whiteWrittenLast) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(20));  // a later write time on every file system here
      sb.WriteFile("appdata/VexoAvScan/WScanCache", sb.ReadFile("appdata/VexoAvScan/WScanCache"));
    }
    OwnedCache loaded;
    EXPECT_TRUE(loaded.impl.LoadCacheFiles().ok());
    const auto w = loaded.white().find(KeyOf(9));
    const auto b = loaded.black().find(KeyOf(9));
    EXPECT_EQ(w == loaded.white().end() ? 0u : w->second.types.Load(), c.whiteLeft);
    EXPECT_EQ(b == loaded.black().end() ? 0u : b->second.types.Load(), c.blackLeft);
  }
}

// Stores that come in while a save merges another process's file are kept:
// in the merged tables, in the files the save writes or the next one.
TEST(CacheSharingTest, StoresDuringAMergingSave_AreAllKept) {
  Sandbox sb;
  UQAvCacheImpl self(sb.MakeLocations());
  self.Init();
  {
    UQAvCacheImpl other(sb.MakeLocations());
    other.Init();
    for (uint64_t n = 1; n <= 20000; ++n) Store(other, n, n % 5 == 0 ? 2 : 1);
    other.SaveCacheToFile();
    other.ClearCaches();
  }
  std::atomic<bool> saved{false};
  std::atomic<uint64_t> stored{0};
  std::thread storing([&] {
    for (uint64_t n = 1000001; !saved.load() || n < 1000200; ++n) {
      Store(self, n, n % 3 == 0 ? 2 : 1);
      if (n % 7 == 0) Delete(self, n);
      stored = n;
    }
  });
  self.SaveCacheToFile();
  saved = true;
  storing.join();
  auto expected = [](uint64_t n) -> uint32_t { return n % 7 == 0 ? 0u : n % 3 == 0 ? 2u : 1u; };
  for (uint64_t n = 1; n <= 20000; ++n) ASSERT_EQ(Answer(self, n), n % 5 == 0 ? 2u : 1u) << n;
  for (uint64_t n = 1000001; n <= stored; ++n) ASSERT_EQ(Answer(self, n), expected(n)) << n;
  self.SaveCacheToFile();
  UQAvCacheImpl loaded(sb.MakeLocations());
  EXPECT_TRUE(loaded.LoadCacheFiles().ok());
  for (uint64_t n = 1; n <= 20000; ++n) ASSERT_EQ(Answer(loaded, n), n % 5 == 0 ? 2u : 1u) << n;
  for (uint64_t n = 1000001; n <= stored; ++n) ASSERT_EQ(Answer(loaded, n), expected(n)) << n;
  loaded.ClearCaches();
  self.ClearCaches();
}

}  // namespace
}  // namespace UQ
