/*
 * Names the places where a test process logs, plants files there and turns log content into text
 * that tests can compare. RunPlantingChild takes its orders from the environment that PlantEnv
 * builds, and names the planted file with OwnLogFileName. MaskTimes and ExpectedRecord both put T
 * where the time stands, so a whole log file can be compared by equality. Process and thread ids
 * are those of the caller, so OwnLogFileName and ExpectedRecord belong in the process that logs.
 */
#include "log/logger_scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/path.h"
#include "log/format.h"
#include "log/uqlogger.h"
#include "platform/platform.h"
#include "support/links.h"
#include "support/sandbox.h"

namespace UQ {
namespace Test {

const char kConfigRel[] = "drive_c/VexoAvScan/VexoLog.xml";

// Gives an empty string when the module name cannot be read; LogFolderRel then ends in a slash.
std::string ExeName() {
  std::u16string path;
  if (!Platform::ModuleFileName(nullptr, 4096, &path).ok()) return std::string();
  return ToUtf8(GetFileName(path));
}

std::string LogFolderRel() { return "drive_c/VexoAvScan/Log/" + ExeName(); }

std::string OwnLogFileName() {
  std::u16string date, time;
  GetLocalTimeStamps(date, time);
  return std::to_string(Platform::CurrentProcessId()) + "_" + ToUtf8(date) + ".log";
}

void RunPlantingChild() {
  const char* plant = std::getenv("UQ_TEST_PLANT");
  const char* folder = std::getenv("UQ_TEST_LOG_FOLDER");
  const char* target = std::getenv("UQ_TEST_TARGET");
  if (plant != nullptr && folder != nullptr) {
    // Nothing has been logged yet, so the logger has not made this folder.
    ASSERT_TRUE(MakeDirectories(folder));
    const std::string file = std::string(folder) + "/" + OwnLogFileName();
    const std::string kind = plant;
    const std::string to = target != nullptr ? target : "";
    // Any kind other than the two links gives a FIFO, which ignores the target.
    const bool planted = kind == "hardlink"  ? MakeHardLink(to, file)
                         : kind == "symlink" ? MakeSymbolicLink(to, file)
                                             : MakeFifo(file);
    ASSERT_TRUE(planted) << kind << " " << file;
  }
  UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::F", 1, u"first record");
  UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::F", 2, u"second record");
  std::printf("@path=%s@\n", UQLogger::Instance()->logFilePath().empty() ? "none" : "set");
}

std::vector<std::pair<std::string, std::string>> PlantEnv(const std::string& plant,
                                                          const std::string& logFolder,
                                                          const std::string& target) {
  return {{"UQ_TEST_PLANT", plant}, {"UQ_TEST_LOG_FOLDER", logFolder}, {"UQ_TEST_TARGET", target}};
}

std::string ReadWholeFile(const std::u16string& path) {
  Platform::File file;
  uint64_t size = 0;
  if (!file.Open(path, Platform::kAccessRead, Platform::kShareRead | Platform::kShareWrite,
                 Platform::kOpenExisting)
           .ok() ||
      !file.GetSize(&size).ok()) {
    return std::string();
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t done = 0;
  // A short read counts as a failure, so the caller gets the whole file or nothing. An empty file
  // skips the read.
  if (size > 0 && (!file.Read(&bytes[0], static_cast<uint32_t>(size), &done).ok() || done != size))
    return std::string();
  return bytes;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "dd-dd-dd-ddd" at `pos`.
bool IsTimeAt(const std::string& s, size_t pos) {
  static const char kShape[] = "00-00-00-000";
  // sizeof counts the terminating zero, hence the minus 1: 12 characters must remain from pos, or
  // the indexing below would run past the end.
  if (pos + sizeof(kShape) - 1 > s.size()) return false;
  for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
    if (kShape[i] == '-' ? s[pos + i] != '-' : !IsDigit(s[pos + i])) return false;
  }
  return true;
}

}  // namespace

std::string MaskTimes(const std::string& content) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t start = content.find("\r\n[", pos);
    if (start == std::string::npos) break;
    out.append(content, pos, start + 3 - pos);
    pos = start + 3;
    // Text in a message that merely starts a line with a bracket stays as it is: only a time
    // followed by the record's own separator is masked. "\r\n[01-02-03-004] >> [L3]" becomes
    // "\r\n[T] >> [L3]".
    if (IsTimeAt(content, pos) && content.compare(pos + 12, 5, "] >> ") == 0) {
      out += "T";
      pos += 12;
    }
  }
  out.append(content, pos, std::string::npos);
  return out;
}

// An empty module leaves nothing between the bar and "(SID:".
std::string ExpectedRecord(int level, const std::string& function, const std::string& message,
                           const std::string& exe, const std::string& module, const std::string& file,
                           int line) {
  return "\r\n[T] >> [L" + std::to_string(level) + "] [" + function + "] " + message + " << [" + exe +
         "(PID:" + std::to_string(Platform::CurrentProcessId()) + ")|" + module +
         "(SID:" + std::to_string(Platform::CurrentThreadId()) + ")|" + file +
         "(Line:" + std::to_string(line) + ")]\r\n";
}

bool SplitMessages(const std::string& content, std::vector<std::string>* messages, std::string* error) {
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t end = content.find(")]\r\n", pos);
    const std::string record =
        content.substr(pos, end == std::string::npos ? std::string::npos : end + 4 - pos);
    const size_t level = record.find("] >> [L");
    const size_t function = record.find("] [", level == std::string::npos ? 0 : level);
    // Searched from the end, so a message that itself contains " << [" stays whole.
    const size_t tail = record.rfind(" << [");
    // The level must sit at 15: 3 characters of "\r\n[" and 12 of time.
    if (end == std::string::npos || record.compare(0, 3, "\r\n[") != 0 || !IsTimeAt(record, 3) ||
        level != 15 || function == std::string::npos || tail == std::string::npos || tail < function ||
        record.find("(PID:", tail) == std::string::npos || record.find("(SID:", tail) == std::string::npos ||
        record.find("(Line:", tail) == std::string::npos) {
      *error = "malformed record at byte " + std::to_string(pos) + ": " + record.substr(0, 200);
      return false;
    }
    // function + 3 is the first character of the function name; the next "] " closes it, also when
    // the name is empty.
    const size_t messageStart = record.find("] ", function + 3) + 2;
    messages->push_back(record.substr(messageStart, tail - messageStart));
    pos = end + 4;
  }
  return true;
}

}  // namespace Test
}  // namespace UQ
