// UQLogger: lifetime of the process-wide instance, initialisation, record
// building, routing and writing. Configuration reading is in
// uqlogger_config.cpp; the test observer is in uqlogger_observer.cpp.

#include "log/uqlogger.h"

#include <new>
#include <utility>

#include "base/encoding.h"
#include "base/path.h"
#include "log/uqlogger_observer.h"

namespace UQ {
namespace {

// Default folder of the configuration document and the log files.
const char16_t kLogRoot[] = u"c:\\VexoAvScan\\";
// Follows the executable name in the name of the cross-process lock. Every
// build that is to share log files with another must use the same value.
const char16_t kMutexGuid[] = u"7C3A9E52-4B1D-4F86-A0E7-2D95B6C18F34";
static_assert(sizeof(kMutexGuid) / sizeof(kMutexGuid[0]) == 37, "a GUID is 36 characters");
// GetModuleFileNameW's limit for the names the logger reads.
constexpr uint32_t kModulePathCapacity = 260;

const char16_t kLongRecord[] = u"\r\n[%s] >> [L%d] [%s] %s << [%s(PID:%d)|%s(SID:%d)|%s(Line:%d)]\r\n";
const char16_t kShortRecord[] = u"\r\n[%s] >> [L%d] [%s] %s << [%s(PID:%d)|(SID:%d)|%s(Line:%d)]\r\n";

// The instance. Constant-initialised, so it is valid before any dynamic
// initialiser runs.
std::atomic<UQLogger*> g_instance{nullptr};

}  // namespace

// Creates the instance before every ordinary static initialiser of the
// module and destroys it at exit, after which every logging call does nothing.
struct LoggerLifetime {
  LoggerLifetime() { g_instance.store(new (std::nothrow) UQLogger(), std::memory_order_release); }
  ~LoggerLifetime() { delete g_instance.exchange(nullptr, std::memory_order_acq_rel); }
};

static LoggerLifetime g_loggerLifetime UQ_EARLY_INIT;

UQLogger::UQLogger() = default;

UQLogger::~UQLogger() { mutex_.Close(); }

UQLogger* UQLogger::Instance() { return g_instance.load(std::memory_order_acquire); }

std::u16string UQLogger::MutexNameFor(const std::u16string& exeName) { return exeName + kMutexGuid; }

const char16_t* UQLogger::DefaultLogRoot() { return kLogRoot; }

void UQLogger::Init(Platform::ModuleHandle module, const char16_t* logRoot) {
  if (initialised_.load(std::memory_order_acquire)) return;
  ScopedHold<Platform::CriticalSection> hold(initLock_);
  if (initStarted_) return;
  initStarted_ = true;
  try {
    InitLocked(module, logRoot != nullptr ? logRoot : kLogRoot);
  } catch (const std::bad_alloc&) {
    // Allocation failed: the logger stays initialised with what it has.
  }
  initialised_.store(true, std::memory_order_release);
}

void UQLogger::InitLocked(Platform::ModuleHandle module, const char16_t* logRoot) {
  std::u16string path;
  if (!Platform::ModuleFileName(nullptr, kModulePathCapacity, &path).ok()) return;
  exeName_ = GetFileName(path);
  if (module == nullptr) module = loadedModule_.load(std::memory_order_acquire);
  if (module != nullptr) {
    if (!Platform::ModuleFileName(module, kModulePathCapacity, &path).ok()) return;
    moduleName_ = GetFileName(path);
  }

  // Without the lock, records are written unserialised.
  mutex_.Create(MutexNameFor(exeName_)).IgnoreError();

  // A root, document or folder that is missing or not trusted leaves
  // logging off, as a missing document always did.
  if (!logTree_.OpenRoot(logRoot).ok()) return;
  Platform::File config;
  if (!logTree_.OpenInRoot(u"VexoLog.xml", &config).ok()) return;
  if (!LoadConfig(std::move(config), JoinPath(logRoot, u"VexoLog.xml")).ok() || !logToFile_ || logLevel_ == 0)
    return;
  if (!logTree_.OpenLogFolders(exeName_).ok()) return;

  // The name is fixed here: a process that runs past midnight keeps its file.
  std::u16string date, time, pid;
  GetLocalTimeStamps(date, time);
  // "%u" of an integer fails only out of memory, which leaves `pid` empty;
  // the file is then named without it, as it always was.
  FormatWString(pid, u"%u", Platform::CurrentProcessId()).IgnoreError();
  logFileName_ = pid + u"_" + date + u".log";
  logFilePath_ = logTree_.logFolderPath() + u"\\" + logFileName_;
}

int UQLogger::IsEnabled(uint32_t level) {
  Init(nullptr);
  if (!initialised_.load(std::memory_order_acquire) || !Passes(level)) return 0;
  return logToFile_ ? 2 : 1;
}

void UQLogger::FormatRecord(uint32_t level, std::u16string& message, const char16_t* sourceFile,
                            const char16_t* functionName, int line) {
  if (!initialised_.load(std::memory_order_acquire)) return;
  try {
    std::u16string date, time;
    GetLocalTimeStamps(date, time);
    const std::u16string file = sourceFile != nullptr ? GetFileName(sourceFile) : std::u16string();
    const char16_t* function = functionName != nullptr ? functionName : u"";
    const uint32_t pid = Platform::CurrentProcessId();
    const uint32_t tid = Platform::CurrentThreadId();
    std::u16string record;
    if (!moduleName_.empty() && moduleName_ != exeName_) {
      // The record formats are fixed and their arguments typed: a failure is
      // memory only, and leaves the record empty, as before.
      FormatWString(record, kLongRecord, time, level, function, message, exeName_, pid, moduleName_, tid,
                    file, line)
          .IgnoreError();
    } else {
      FormatWString(record, kShortRecord, time, level, function, message, exeName_, pid, tid, file, line)
          .IgnoreError();
    }
    message.swap(record);
  } catch (const std::bad_alloc&) {
    // Out of memory: `message` keeps what it had.
  }
}

void UQLogger::WriteRecord(const std::u16string& record) {
  if (!initialised_.load(std::memory_order_acquire) || logFilePath_.empty()) return;
  const std::string bytes = WideToAnsi(record);  // never throws; empty when out of memory
  if (bytes.empty() || bytes.size() > UINT32_MAX) return;

  // A failed wait (another user's lock, say) still writes, unserialised.
  const bool locked = mutex_.Lock().ok();
  Platform::File file;
  const Status opened = pathForTesting_ ? LogTree::OpenLogFileAt(logFilePath_, &file)
                                        : logTree_.OpenLogFile(logFileName_, &file);
  if (opened.ok()) {
    uint32_t written = 0;
    if (file.Seek(0, Platform::kSeekEnd, nullptr).ok()) {
      // A record that cannot be written is lost: the log has nowhere to report it.
      file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written).IgnoreError();
    }
    file.Close();
  }
  if (locked) mutex_.Unlock();
}

unsigned UQLogger::Targets(uint32_t level) {
  UQLogger* logger = Instance();
  if (logger == nullptr) return 0;
  logger->Init(nullptr);
  unsigned targets = LogObserverHook::Wants(level) ? kToObserver : 0u;
  if (logger->initialised_.load(std::memory_order_acquire) && logger->Passes(level) && logger->logToFile_) {
    targets |= kToFile;
  }
  return targets;
}

bool UQLogger::WouldRecord(uint32_t level) { return Targets(level) != 0; }

void UQLogger::Deliver(uint32_t level, const char16_t* sourceFile, const char16_t* functionName, int line,
                       std::u16string& message, unsigned targets) {
  if ((targets & kToObserver) != 0) {
    LogObserverHook::Notify(level, functionName != nullptr ? functionName : u"", line, message);
  }
  if ((targets & kToFile) == 0) return;
  UQLogger* logger = Instance();
  if (logger == nullptr) return;
  logger->FormatRecord(level, message, sourceFile, functionName, line);
  logger->WriteRecord(message);
}

}  // namespace UQ
