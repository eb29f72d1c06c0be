// The test observer's state and checks. Built only into the test-only target
// uqavcache_test_hooks, never into the shipped library.
#include "log/uqlogger_observer.h"

#include <atomic>

#include "log/uqlogger.h"

namespace UQ {
namespace {
// Constant-initialised, so they are valid before any dynamic initialiser runs.
std::atomic<LogObserver*> g_observer{nullptr};
std::atomic<uint32_t> g_observerLevel{0};
}  // namespace

void UQLogger::SetObserver(LogObserver* observer, uint32_t maxLevel) {
  g_observerLevel.store(maxLevel, std::memory_order_relaxed);
  g_observer.store(observer, std::memory_order_release);
}

namespace LogObserverHook {

bool Wants(uint32_t level) {
  return g_observer.load(std::memory_order_acquire) != nullptr &&
         level <= g_observerLevel.load(std::memory_order_relaxed);
}

void Notify(uint32_t level, const char16_t* functionName, int line, const std::u16string& message) {
  LogObserver* observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr) observer->OnLogRecord(level, functionName, line, message);
}

}  // namespace LogObserverHook
}  // namespace UQ
