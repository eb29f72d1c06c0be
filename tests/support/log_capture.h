// Collects the log records of the code under test. A capture installs itself
// as the logger's observer for its lifetime and receives every record of
// level <= `maxLevel`, whatever the log configuration says. Records arrive
// from any thread; every member is safe to call concurrently. One capture at
// a time: create and destroy it while no other thread logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "log/uqlogger.h"

namespace UQ {
namespace Test {

struct CapturedRecord {
  uint32_t level;
  std::u16string function;
  int line;
  std::u16string message;  // the formatted message, without the record frame
};

class LogCapture : public LogObserver {
 public:
  explicit LogCapture(uint32_t maxLevel = 0xFFFFFFFFu);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> Records() const;
  // True when a record with exactly these four values was captured.
  bool Has(uint32_t level, const std::u16string& function, int line, const std::u16string& message) const;
  size_t Count() const;
  void Clear();

  void OnLogRecord(uint32_t level, const std::u16string& functionName, int line,
                   const std::u16string& message) override;

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;  // guarded by mutex_
};

}  // namespace Test
}  // namespace UQ
