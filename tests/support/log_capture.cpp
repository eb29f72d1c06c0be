/*
 * Registers with the logger as its observer on construction, appends one record per callback to a
 * vector, and lets tests query that vector. Callbacks and queries share one mutex, so a test may
 * look while other threads still log.
 */
#include "support/log_capture.h"

namespace UQ {
namespace Test {

LogCapture::LogCapture(uint32_t maxLevel) { UQLogger::SetObserver(this, maxLevel); }

LogCapture::~LogCapture() { UQLogger::SetObserver(nullptr, 0); }

std::vector<CapturedRecord> LogCapture::Records() const {
  // The copy is made while the lock is held, so the caller can walk it while new records arrive.
  std::lock_guard<std::mutex> hold(mutex_);
  return records_;
}

bool LogCapture::Has(uint32_t level, const std::u16string& function, int line,
                     const std::u16string& message) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const CapturedRecord& r : records_) {
    if (r.level == level && r.line == line && r.function == function && r.message == message) return true;
  }
  return false;
}

size_t LogCapture::Count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_.size();
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  records_.clear();
}

void LogCapture::OnLogRecord(uint32_t level, const std::u16string& functionName, int line,
                             const std::u16string& message) {
  std::lock_guard<std::mutex> hold(mutex_);
  records_.push_back(CapturedRecord{level, functionName, line, message});
}

}  // namespace Test
}  // namespace UQ
