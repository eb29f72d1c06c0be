// The process-wide logger. Created during static initialisation, initialised
// once from the load notification (or the first log call), configured by
// "c:\VexoAvScan\VexoLog.xml". Records that pass the configured level are
// appended to a per-process file under the cross-process lock. Never throws,
// never reports failure.
#pragma once

#include <cstdint>
#include <string>

#include "log/uqformat.h"
#include "platform/uqplatform.h"

namespace UQ {

enum : uint32_t { LogLevelError = 3, LogLevelWarning = 4, LogLevelInfo = 5 };

// Receives every record that passes the observer's own level, whatever the
// configuration says. A test seam: production code installs none.
class LogObserver {
 public:
  virtual ~LogObserver() = default;
  virtual void OnLogRecord(uint32_t level, const std::u16string& functionName, int line,
                           const std::u16string& message) = 0;
};

class UQLogger {
 public:
  // The instance, or null before creation and after exit-time destruction.
  static UQLogger* Instance();

  void Init(Platform::ModuleHandle module);
  bool LoadConfig(const std::u16string& path);
  // 0: not passing (or no logger); 1: passes, file logging off; 2: passes and
  // goes to the file.
  int IsEnabled(uint32_t level);
  void FormatRecord(uint32_t level, std::u16string& message, const char16_t* sourceFile,
                    const char16_t* functionName, int line);
  void WriteRecord(const std::u16string& record);

  // The call every site uses. The level is tested before anything is
  // formatted; a message without arguments is used unchanged.
  template <typename... Args>
  static void Log(uint32_t level, const char16_t* sourceFile, const char16_t* functionName, int line,
                  const char16_t* format, const Args&... args);

  // Installs (or, with null, removes) the test observer; not owned. Records
  // of level <= `maxLevel` reach it. Call while no other thread logs.
  static void SetObserver(LogObserver* observer, uint32_t maxLevel);

  const std::u16string& logFilePath() const { return logFilePath_; }
  uint32_t logLevel() const { return logLevel_; }
  bool logToFile() const { return logToFile_; }

 private:
  friend struct UQLoggerLifetime;
  UQLogger();
  ~UQLogger();
  UQLogger(const UQLogger&) = delete;
  UQLogger& operator=(const UQLogger&) = delete;

  bool Passes(uint32_t level) const { return level <= logLevel_; }
  static bool ObserverWants(uint32_t level);
  static void Deliver(uint32_t level, const char16_t* sourceFile, const char16_t* functionName, int line,
                      std::u16string& message, bool toFile, bool toObserver);

  std::u16string logFilePath_;
  Platform::CriticalSection initLock_;
  Platform::NamedMutex mutex_;
  std::u16string exeName_;
  std::u16string moduleName_;
  bool initialised_ = false;
  uint32_t logLevel_ = 0;
  bool logToFile_ = false;
};

template <typename... Args>
void UQLogger::Log(uint32_t level, const char16_t* sourceFile, const char16_t* functionName, int line,
                   const char16_t* format, const Args&... args) {
  UQLogger* logger = Instance();
  if (logger == nullptr) return;
  logger->Init(nullptr);
  const bool toObserver = ObserverWants(level);
  const bool passes = logger->initialised_ && logger->Passes(level);
  if (!passes && !toObserver) return;
  const bool toFile = passes && logger->logToFile_;
  try {
    std::u16string message;
    if constexpr (sizeof...(Args) == 0) {
      if (format != nullptr) message = format;
    } else {
      FormatWString(message, format, args...);
    }
    Deliver(level, sourceFile, functionName, line, message, toFile, toObserver);
  } catch (...) {
    // Logging never fails its caller; a record that cannot be built is dropped.
  }
}

}  // namespace UQ
