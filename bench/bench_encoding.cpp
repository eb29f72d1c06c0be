// Text conversion cost: Utf8ToWide and WideToAnsi on short and long texts,
// ASCII and mixed Chinese, each beside a plain copy of the same text (a
// hand-written widening or narrowing loop) measured in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "base/encoding.h"
#include "bench_support.h"

namespace {

size_t LongLength() { return UQ::Bench::Smoke() ? 200 : 2000; }

// `units` UTF-16 units: ASCII only, or every other one a Chinese character.
std::u16string MakeWide(size_t units, bool chinese) {
  static const char16_t kHan[] = u"\u4E2D\u6587\u6587\u4EF6\u626B\u63CF\u7F13\u5B58";
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    text.push_back(chinese && (i % 2) ? kHan[(i / 2) % 8] : char16_t(u'a' + i % 26));
  }
  return text;
}

std::string ToUtf8(const std::u16string& wide) {
  std::string out;
  for (char16_t c : wide) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

size_t Units(int64_t arg) { return arg == 0 ? 20 : LongLength(); }

void BM_Utf8ToWide(benchmark::State& state) {
  const std::string utf8 = ToUtf8(MakeWide(Units(state.range(0)), state.range(1) != 0));
  for (auto _ : state) benchmark::DoNotOptimize(UQ::Utf8ToWide(utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

// Anchor: widen the same bytes one by one into a new string.
void BM_Anchor_WidenCopy(benchmark::State& state) {
  const std::string utf8 = ToUtf8(MakeWide(Units(state.range(0)), state.range(1) != 0));
  for (auto _ : state) {
    std::u16string out(utf8.size(), u'\0');
    for (size_t i = 0; i < utf8.size(); ++i) out[i] = static_cast<unsigned char>(utf8[i]);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}

void BM_WideToAnsi(benchmark::State& state) {
  const std::u16string wide = MakeWide(Units(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(UQ::WideToAnsi(wide));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size() * 2));
}

// Anchor: narrow the same units one by one into a new string.
void BM_Anchor_NarrowCopy(benchmark::State& state) {
  const std::u16string wide = MakeWide(Units(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::string out(wide.size(), '\0');
    for (size_t i = 0; i < wide.size(); ++i) out[i] = static_cast<char>(wide[i]);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size() * 2));
}

// Arguments: {0 short (20 units) | 1 long, 0 ASCII | 1 mixed Chinese}.
void Shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"long", "chinese"});
  for (int length : {0, 1}) {
    for (int chinese : {0, 1}) b->Args({length, chinese});
  }
}

BENCHMARK(BM_Utf8ToWide)->Apply(Shapes);
BENCHMARK(BM_Anchor_WidenCopy)->Apply(Shapes);
BENCHMARK(BM_WideToAnsi)->Apply(Shapes);
BENCHMARK(BM_Anchor_NarrowCopy)->Apply(Shapes);

}  // namespace

int main(int argc, char** argv) {
  // The ANSI code page of the product's main market; fixed so that runs compare.
  setenv("LC_ALL", "zh_CN.GBK", 1);
#ifndef NDEBUG
  std::fprintf(stderr, "WARNING: debug build; figures are not representative\n");
#endif
  std::printf("conditions: ANSI charset from LC_ALL=zh_CN.GBK, short = 20 units, long = %zu units%s\n",
              LongLength(), UQ::Bench::Smoke() ? " (smoke run)" : "");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
