// Logger costs beside their anchors: a disabled log call against a bare
// comparison, message formatting against the C library's swprintf, and one
// record appended under the cross-process lock against plain stdio appending
// the same bytes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "log/format.h"
#include "log/uqlogger.h"

namespace {

// Nothing here stores to it, so it stays 0 and the anchor's test, 5 <= 0, fails on every pass, as
// the level test of a disabled log call does.
std::atomic<uint32_t> g_anchorLevel{0};

void BM_Anchor_LevelCompare(benchmark::State& state) {
  for (auto _ : state) {
    bool passes = 5u <= g_anchorLevel.load(std::memory_order_acquire);
    benchmark::DoNotOptimize(passes);
  }
}

// No configuration in this process: level 0, nothing passes.
void BM_Log_DisabledLevel(benchmark::State& state) {
  // Built before the loop so that constructing the argument is not charged to the disabled call.
  const std::u16string md5 = u"0123456789abcdef0123456789abcdef";
  for (auto _ : state) {
    UQ::UQLogger::Log(UQ::LogLevelInfo, u"uqavcacheimpl.cpp", u"UQ::UQAvCacheImpl::SetWhiteCacheItem", 763,
                      u"set white cache data - invalid data type md5=%s", md5);
  }
}

void BM_Anchor_Swprintf(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::wstring text(length, L'x');
  // The 64 spare units hold the fixed text, the two numbers and the terminator: a text of 32 gives
  // 47 units plus the terminator, within a buffer of 96. In too small a buffer swprintf would
  // return a negative value instead of the full work.
  std::wstring buffer(length + 64, L'\0');
  for (auto _ : state) {
    int n = std::swprintf(&buffer[0], buffer.size(), L"[%ls] >> [L%d] %d", text.c_str(), 3, 1234);
    benchmark::DoNotOptimize(n);
  }
}

void BM_FormatWString(benchmark::State& state) {
  const std::u16string text(static_cast<size_t>(state.range(0)), u'x');
  // Kept across iterations, as the anchor's buffer is, so its storage can be reused.
  std::u16string out;
  for (auto _ : state) {
    // A valid format fails only out of memory; the bench measures the work.
    UQ::FormatWString(out, u"[%s] >> [L%d] %d", text, 3, 1234).IgnoreError();
    benchmark::DoNotOptimize(out.data());
  }
}

std::filesystem::path BenchFolder() { return UQ::Bench::ScratchFolder("uq_bench_log"); }

const std::u16string kRecord =
    u"\r\n[10-11-12-123] >> [L5] [UQ::UQAvCacheImpl::SaveCacheToFile] save cache to file succeed << "
    u"[host.exe(PID:1234)|(SID:5678)|uqavcacheimpl.cpp(Line:900)]\r\n";

void BM_Anchor_StdioAppend(benchmark::State& state) {
  const std::filesystem::path file = BenchFolder() / "stdio.log";
  // kRecord is plain ASCII, so narrowing it unit by unit loses nothing; this too is done before
  // the timing starts.
  std::string bytes(kRecord.begin(), kRecord.end());
  for (auto _ : state) {
    // Opening and closing inside the loop makes every record pay for both, and fclose hands the
    // buffered bytes to the system each time.
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (f == nullptr) {
      // SkipWithError does not leave the loop by itself; without the break, fwrite would get the
      // null file.
      state.SkipWithError("cannot open");
      break;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The library may call this function several times while it settles the iteration count;
  // removing the file lets each call start from an empty one.
  std::filesystem::remove(file);
}

void BM_WriteRecord(benchmark::State& state) {
  UQ::UQLogger* logger = UQ::UQLogger::Instance();
  logger->Init(nullptr);
  const std::filesystem::path file = BenchFolder() / "logger.log";
  logger->SetLogFilePathForTesting(UQ::Bench::WindowsForm(file));
  for (auto _ : state) logger->WriteRecord(kRecord);
  // The logger outlives this function, so the scratch path is cleared before its file is removed.
  logger->SetLogFilePathForTesting(std::u16string());
  std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  std::fprintf(stderr, "warning: bench_log built without optimisation; figures are not representative\n");
#endif
  std::fprintf(stderr, "bench_log: %s run; logger without configuration (level 0)\n",
               UQ::Bench::Smoke() ? "smoke" : "full");
  // A smoke run keeps every figure to a fixed, small number of iterations.
  const bool smoke = UQ::Bench::Smoke();
  // A negative arg means the benchmark takes no argument, so state.range(0) must not be read
  // there.
  auto add = [smoke](const char* name, void (*fn)(benchmark::State&), int64_t arg = -1) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, fn);
    if (arg >= 0) b->Arg(arg);
    if (smoke) b->Iterations(200);
  };
  add("BM_Anchor_LevelCompare", BM_Anchor_LevelCompare);
  add("BM_Log_DisabledLevel", BM_Log_DisabledLevel);
  // Registering each anchor just before its counterpart puts the two figures for one length on
  // neighbouring rows.
  for (int64_t length : {int64_t{32}, int64_t{3000}}) {
    add("BM_Anchor_Swprintf", BM_Anchor_Swprintf, length);
    add("BM_FormatWString", BM_FormatWString, length);
  }
  add("BM_Anchor_StdioAppend", BM_Anchor_StdioAppend);
  add("BM_WriteRecord", BM_WriteRecord);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
