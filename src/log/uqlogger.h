// The process-wide logger. Created during static initialisation; the load
// notification only hands it the library's module, and the first log call
// initialises it (the configuration "c:\VexoAvScan\VexoLog.xml", the folder
// checks, the cross-process lock), so that none of that work, which calls
// into Advapi32 on Windows, runs under the loader's lock. Records that pass
// the configured level are appended to a per-process file under the
// cross-process lock. The log tree is used only where the platform trusts
// it (see LogTree); elsewhere logging stays off. Never throws, never
// reports failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "log/format.h"
#include "log/logtree.h"
#include "log/uqnamedmutex.h"
#include "platform/platform.h"

namespace UQ {

enum : uint32_t { LogLevelError = 3, LogLevelWarning = 4, LogLevelInfo = 5 };

// Receives every record that passes the observer's own level, whatever the
// configuration says. A test seam: only test programs can install one.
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

  // The load notification: remembers the library's module for the
  // initialisation at the first log call. Does nothing else.
  void OnLibraryLoaded(Platform::ModuleHandle module) {
    loadedModule_.store(module, std::memory_order_release);
  }
  // Reads the configuration from "VexoLog.xml" in the log root and fixes the
  // log file's name under the root's "Log" folder. Only the first call of
  // the process counts; later ones return at once. A null `module` stands
  // for the one the load notification remembered, if any.
  void Init(Platform::ModuleHandle module) { Init(module, DefaultLogRoot()); }
  // The same with another root: a folder in the library's path form with a
  // trailing separator. A test calls it before anything logs.
  void Init(Platform::ModuleHandle module, const char16_t* logRoot);
  // "c:\VexoAvScan".
  static const char16_t* DefaultLogRoot();
  // Reads the configuration document from `file`, opened and checked by the
  // caller (it is read through that handle and closed); `path` names it.
  // The document's failure, kCorruption for a document without its Root or
  // Global element, or kOutOfMemory; the settings change only on success.
  Status LoadConfig(Platform::File file, const std::u16string& path);
  // 0: not passing (or no logger); 1: passes, file logging off; 2: passes and
  // goes to the file.
  int IsEnabled(uint32_t level);
  void FormatRecord(uint32_t level, std::u16string& message, const char16_t* sourceFile,
                    const char16_t* functionName, int line);
  void WriteRecord(const std::u16string& record);

  // Whether a record of `level` logged now would reach the log file or the
  // observer. A site whose message costs more to build than the record
  // itself asks first; a record that would reach neither is not missed.
  static bool WouldRecord(uint32_t level);

  // The call every site uses. The level is tested before anything is
  // formatted; a message without arguments is used unchanged.
  template <typename... Args>
  static void Log(uint32_t level, const char16_t* sourceFile, const char16_t* functionName, int line,
                  const char16_t* format, const Args&... args);

  // Installs (or, with null, removes) the test observer; not owned. Records
  // of level <= `maxLevel` reach it. Call while no other thread logs.
  // Defined only in the test-only target uqavcache_test_hooks, whose programs get a
  // logger that consults the observer (uqlogger_observer.h); the shipped
  // logger has none.
  static void SetObserver(LogObserver* observer, uint32_t maxLevel);

  const std::u16string& logFilePath() const { return logFilePath_; }
  uint32_t logLevel() const { return logLevel_; }
  bool logToFile() const { return logToFile_; }
  const std::u16string& exeName() const { return exeName_; }
  const std::u16string& moduleName() const { return moduleName_; }
  bool initialised() const { return initialised_.load(std::memory_order_acquire); }

  // The name of the cross-process lock taken around every write by the
  // loggers of processes whose executable is `exeName`.
  static std::u16string MutexNameFor(const std::u16string& exeName);

  // Test seam: points WriteRecord at another file (opened with the log
  // file's checks). Call after Init and while no other thread logs.
  void SetLogFilePathForTesting(const std::u16string& path) {
    logFilePath_ = path;
    pathForTesting_ = true;
  }

 private:
  friend struct LoggerLifetime;
  UQLogger();
  ~UQLogger();
  UQLogger(const UQLogger&) = delete;
  UQLogger& operator=(const UQLogger&) = delete;

  void InitLocked(Platform::ModuleHandle module, const char16_t* logRoot) UQ_REQUIRES(initLock_);

  bool Passes(uint32_t level) const { return level <= logLevel_; }
  // Where a record of `level` logged now goes: kToFile and kToObserver bits,
  // 0 when nowhere. Initialises the logger first.
  enum : unsigned { kToFile = 1u, kToObserver = 2u };
  static unsigned Targets(uint32_t level);
  static void Deliver(uint32_t level, const char16_t* sourceFile, const char16_t* functionName, int line,
                      std::u16string& message, unsigned targets);

  // Every field below except the lock is written only inside Init, before
  // `initialised_` is published with release ordering; readers load
  // `initialised_` with acquire ordering first, so they see the finished
  // state without taking a lock.
  std::u16string logFilePath_;   // empty unless the configuration enables file logging
  std::u16string logFileName_;   // the last component of logFilePath_, opened in logTree_
  bool pathForTesting_ = false;  // logFilePath_ is a test's, opened by its path
  LogTree logTree_;              // the checked folders, held from Init on
  Platform::CriticalSection initLock_;
  // Serialises writes to the log file across processes; it guards the file,
  // not memory, so it carries no annotations.
  UQNamedMutex mutex_;
  std::u16string exeName_;
  std::u16string moduleName_;  // empty when Init was given no module
  // Set when Init finishes (whatever its outcome); never cleared.
  std::atomic<bool> initialised_{false};
  // Set when Init starts; never cleared. A nested Init on the initialising
  // thread (initLock_ is re-entrant) sees it and returns at once.
  bool initStarted_ UQ_GUARDED_BY(initLock_) = false;
  // The library's module, from the load notification; null until then.
  std::atomic<Platform::ModuleHandle> loadedModule_{nullptr};
  uint32_t logLevel_ = 0;
  bool logToFile_ = false;
};

template <typename... Args>
void UQLogger::Log(uint32_t level, const char16_t* sourceFile, const char16_t* functionName, int line,
                   const char16_t* format, const Args&... args) {
  const unsigned targets = Targets(level);
  if (targets == 0) return;
  try {
    std::u16string message;
    if constexpr (sizeof...(Args) == 0) {
      if (format != nullptr) message = format;
    } else {
      // A format that fails leaves the message empty (or, out of memory, as
      // it was); the record still goes out with what the message holds.
      FormatWString(message, format, args...).IgnoreError();
    }
    Deliver(level, sourceFile, functionName, line, message, targets);
  } catch (...) {
    // Logging never fails its caller; a record that cannot be built is dropped.
  }
}

}  // namespace UQ
