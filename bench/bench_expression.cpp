// One parse of a long rule expression: an OR chain of distinct identifiers,
// every one of which the callback fails, so that each is evaluated and marked.
// With logging off the trace is never shown; at level 5 the record that shows
// it is built and handed to a log observer (formatted, not written to a file).
// The anchor: the same callbacks made directly, plus one copy of the text,
// which is what any evaluation that reads the text and asks for every
// identifier must cost.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "log/uqlogger.h"
#include "rules/uqantiexpressparser.h"

namespace {

// "v0 || v1 || ... " with `count` identifiers.
std::u16string OrChain(size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += u" || ";
    for (char c : "v" + std::to_string(i)) text += char16_t(c);
  }
  return text;
}

size_t Identifiers(const benchmark::State& state) {
  return UQ::Bench::Smoke() ? 200 : size_t(state.range(0));
}

bool FailEveryIdentifier(const std::u16string& identifier, void* context, uint32_t* value) {
  *static_cast<size_t*>(context) += identifier.size();
  (void)value;
  return false;
}

class CountingObserver : public UQ::LogObserver {
 public:
  void OnLogRecord(uint32_t, const std::u16string&, int, const std::u16string& message) override {
    units += message.size();
  }
  size_t units = 0;
};

void RunParse(benchmark::State& state, bool level5) {
  const std::u16string text = OrChain(Identifiers(state));
  CountingObserver observer;
  if (level5) UQ::UQLogger::SetObserver(&observer, UQ::LogLevelInfo);
  size_t seen = 0;
  for (auto _ : state) {
    UQ::UQAntiExpressParser parser(&FailEveryIdentifier, &seen);
    bool holds = false;
    // Every identifier fails, so the expression is not ok: only `holds` is
    // the answer checked.
    parser.Parse(text, &holds).IgnoreError();
    if (holds) state.SkipWithError("wrong answer");
  }
  if (level5) {
    UQ::UQLogger::SetObserver(nullptr, 0);
    if (observer.units == 0) state.SkipWithError("no record reached the observer");
  }
  benchmark::DoNotOptimize(seen);
  state.counters["identifiers"] = double(Identifiers(state));
  state.counters["units"] = double(text.size());
}

void BM_Parse_OrChain_LoggingOff(benchmark::State& state) { RunParse(state, false); }
void BM_Parse_OrChain_Level5(benchmark::State& state) { RunParse(state, true); }

// The anchor: a copy of the text and one direct callback per identifier.
void BM_Anchor_CopyAndCallbacks(benchmark::State& state) {
  const size_t count = Identifiers(state);
  const std::u16string text = OrChain(count);
  std::vector<std::u16string> names;
  for (size_t i = 0; i < count; ++i) {
    std::u16string name;
    for (char c : "v" + std::to_string(i)) name += char16_t(c);
    names.push_back(name);
  }
  size_t seen = 0;
  for (auto _ : state) {
    std::u16string copy = text;
    benchmark::DoNotOptimize(copy.data());
    for (const std::u16string& name : names) {
      uint32_t value = 0;
      benchmark::DoNotOptimize(FailEveryIdentifier(name, &seen, &value));
    }
  }
  benchmark::DoNotOptimize(seen);
  state.counters["identifiers"] = double(count);
  state.counters["units"] = double(text.size());
}

BENCHMARK(BM_Parse_OrChain_LoggingOff)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_OrChain_Level5)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_CopyAndCallbacks)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
#ifndef NDEBUG
  std::fprintf(stderr,
               "warning: bench_expression built without optimisation; figures are not representative\n");
#endif
  std::printf("expression: OR chain of %s identifiers, every one failing\n",
              UQ::Bench::Smoke() ? "200" : "20000");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
