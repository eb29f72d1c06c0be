// The log configuration document ("VexoLog.xml"): the Global, Exe and Module
// levels. The logger is initialised with this program as its module, so
// documents that name it (as the seeds do) reach the per-module settings.
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "log/uqlogger.h"
#include "platform/platform.h"

using namespace UQ;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::ScratchFolder();  // an empty drive C: initialisation finds no document
  UQLogger* logger = UQLogger::Instance();
  if (logger == nullptr) return 0;
  Platform::ModuleHandle module = nullptr;
  // Outside any module the logger starts without one, as it would have before.
  Platform::ModuleFromAddress(reinterpret_cast<const void*>(&LLVMFuzzerInitialize), &module).IgnoreError();
  logger->Init(module);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UQLogger* logger = UQLogger::Instance();
  UQ_FUZZ_CHECK(logger != nullptr && !logger->moduleName().empty(), "the logger knows its module");
  static const std::string path = Fuzz::ScratchPath("VexoLog.xml");
  Fuzz::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size));
  const uint32_t level = logger->logLevel();
  const bool toFile = logger->logToFile();
  // Opened as the logger opens the document it trusts: no link, regular only.
  const std::u16string libraryPath = Fuzz::LibraryPath(path);
  Platform::File file;
  UQ_FUZZ_CHECK(file.Open(libraryPath, Platform::kAccessRead, Platform::kShareRead | Platform::kShareWrite,
                          Platform::kOpenExisting, Platform::kOpenSafe)
                    .ok(),
                "the scratch document opens");
  if (!logger->LoadConfig(std::move(file), libraryPath).ok()) {
    UQ_FUZZ_CHECK(logger->logLevel() == level && logger->logToFile() == toFile,
                  "a refused document changes no setting");
  }
  return 0;
}
