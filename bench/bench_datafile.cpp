// UQDataFile::Load of one 16 MiB data file per transform, beside plain reads
// of the same file (stdio fread and Platform::File) in the same run, and the
// transforms alone over the same bytes in memory. A Load opens the file once,
// reads its header and then the whole file through that handle into one new
// block and decodes the content there: a fresh-buffer read plus a transform
// in place is its floor.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/datafileio.h"
#include "base/uqdatafile.h"
#include "bench_support.h"
#include "platform/platform.h"
#include "support/datafile_producer.h"

namespace {

const size_t kContentSize = UQ::Bench::Smoke() ? (256u << 10) : (16u << 20);

std::filesystem::path BenchFolder() { return UQ::Bench::ScratchFolder("uq_bench_datafile"); }

// Text-like content with zero bytes and key bytes sprinkled in, so the
// per-byte conditions of methods 2 and 3 are exercised.
const std::string& Content() {
  static const std::string content = [] {
    std::mt19937 rng(11);
    std::string s(kContentSize, '\0');
    for (char& c : s) {
      const uint32_t r = rng() % 64;
      c = r == 0 ? '\0' : r == 1 ? '\x5A' : static_cast<char>(' ' + rng() % 90);
    }
    return s;
  }();
  return content;
}

// The file of `method`, written once per process.
std::filesystem::path DataFile(uint32_t method) {
  const std::filesystem::path path = BenchFolder() / ("method" + std::to_string(method) + ".data");
  static bool written[4] = {};
  if (!written[method]) {
    UQ::Test::DataFileFields fields;
    fields.method = method;
    std::string content = Content();
    if (method == 2) {  // a key byte cannot be stored under method 2
      for (char& c : content) c = c == '\x5A' ? 'x' : c;
    }
    UQ::Test::WriteDataFile(path.string(), fields, content);
    written[method] = true;
  }
  return path;
}

void BM_Anchor_Fread(benchmark::State& state) {
  const std::string path = DataFile(1).string();
  std::vector<char> buffer(kContentSize + 80);
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    size_t n = f != nullptr ? std::fread(buffer.data(), 1, buffer.size(), f) : 0;
    if (f != nullptr) std::fclose(f);
    if (n != buffer.size()) state.SkipWithError("fread failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kContentSize));
}

// The same read into a new buffer each time, as any loader must: on first
// touch the kernel maps fresh pages, which costs more than the read itself.
void BM_Anchor_FreadFreshBuffer(benchmark::State& state) {
  const std::string path = DataFile(1).string();
  const size_t size = kContentSize + 80;
  for (auto _ : state) {
    std::unique_ptr<char[]> buffer(new char[size]);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    size_t n = f != nullptr ? std::fread(buffer.get(), 1, size, f) : 0;
    if (f != nullptr) std::fclose(f);
    if (n != size) state.SkipWithError("fread failed");
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kContentSize));
}

void BM_Anchor_PlatformFileRead(benchmark::State& state) {
  const std::u16string path = UQ::Bench::WindowsForm(DataFile(1));
  std::vector<char> buffer(kContentSize + 80);
  for (auto _ : state) {
    UQ::Platform::File file;
    uint32_t done = 0;
    if (!file.Open(path, UQ::Platform::kAccessRead, UQ::Platform::kShareRead, UQ::Platform::kOpenExisting)
             .ok() ||
        !file.Read(buffer.data(), uint32_t(buffer.size()), &done).ok()) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kContentSize));
}

void BM_Load(benchmark::State& state) {
  const uint32_t method = uint32_t(state.range(0));
  const std::u16string path = UQ::Bench::WindowsForm(DataFile(method));
  for (auto _ : state) {
    UQ::UQDataFile file;
    if (!file.Load(path).ok() || file.GetContentLength() != kContentSize) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(file.GetContentLength());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kContentSize));
}

void BM_Anchor_Memcpy(benchmark::State& state) {
  const std::string& in = Content();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kContentSize));
}

void BM_Decode(benchmark::State& state) {
  const uint32_t method = uint32_t(state.range(0));
  const std::string& in = Content();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    if (!UQ::ApplyDataTransform(method, 0x5A, reinterpret_cast<const uint8_t*>(in.data()), out.data(),
                                uint32_t(in.size()))
             .ok()) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kContentSize));
}

BENCHMARK(BM_Anchor_Fread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_FreadFreshBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_PlatformFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
#ifndef NDEBUG
  std::printf("WARNING: debug build; figures are not representative\n");
#endif
  std::printf("content: %zu bytes per file%s, files in %s\n", kContentSize,
              UQ::Bench::Smoke() ? " (smoke)" : "", BenchFolder().string().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(BenchFolder(), ignored);
  return 0;
}
