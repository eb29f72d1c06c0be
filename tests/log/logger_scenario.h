// Helpers for the logger scenarios, which run in child processes because the
// logger reads its configuration once per process.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace UQ {
namespace Test {

// File name of this test program, as the logger sees it ("test_log").
std::string ExeName();
// Sandbox-relative places of the configuration document and the log folder.
extern const char kConfigRel[];
std::string LogFolderRel();

// The name this process's log file gets today ("<pid>_<date>.log").
std::string OwnLogFileName();

// The child of the log-tree trust scenarios. It plants, right before its
// first record (the logger starts then, and only the child knows its log
// file's name), what UQ_TEST_PLANT asks for as its log file in the folder
// UQ_TEST_LOG_FOLDER: "hardlink" or "symlink" to UQ_TEST_TARGET, or "fifo".
// Then it logs two records (a blocked open would hang the first) and prints
// "@path=set@" or "@path=none@": whether a log file path was fixed.
void RunPlantingChild();
// The environment that asks RunPlantingChild for `plant` in `logFolder`.
std::vector<std::pair<std::string, std::string>> PlantEnv(const std::string& plant,
                                                          const std::string& logFolder,
                                                          const std::string& target = "");

// The whole content of a file named in the library's path form; empty when
// it cannot be read.
std::string ReadWholeFile(const std::u16string& path);

// `content` with every record's time stamp replaced by "T".
std::string MaskTimes(const std::string& content);

// One record as the logger writes it, with the time masked. `module` empty
// gives the short form.
std::string ExpectedRecord(int level, const std::string& function, const std::string& message,
                           const std::string& exe, const std::string& module, const std::string& file,
                           int line);

// Splits a log file into its records' messages. False (with `error` set)
// when any byte of the file is not part of a well-formed record.
bool SplitMessages(const std::string& content, std::vector<std::string>* messages, std::string* error);

}  // namespace Test
}  // namespace UQ
