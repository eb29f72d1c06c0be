// Runs the built avcache binary as a user would, in the current environment
// (a test's Sandbox points the application-data folder and drive C at its
// tree), and collects what it printed and its exit code.
#pragma once

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace UQ {
namespace Test {

struct ToolRun {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
  std::vector<std::string> OutLines() const;
};

// Runs avcache with `args`, its standard streams captured in files inside
// `sandbox`; `cwd` (a POSIX folder, default the sandbox root) is its
// working folder.
ToolRun RunAvcache(const Sandbox& sandbox, const std::vector<std::string>& args, const std::string& cwd = "");

// The data folder a test builds: the four files made by avcache itself from
// the texts given (empty text: no such file). Returns its POSIX path.
struct DataTexts {
  std::string rules;        // rule document (XML) -> BC01.data
  std::string trimming;     // NAME=VALUE lines -> BB01.data
  std::string hotWhite;     // MD5 lines -> BE01.data, version 5
  std::string changeBlack;  // "MD5 category level name" lines -> BD01.data, version 7
};
std::string MakeDataFolder(const Sandbox& sandbox, const DataTexts& texts);

// MD5 of `text` as 32 lower-case hex digits.
std::string Md5Hex(const std::string& text);

}  // namespace Test
}  // namespace UQ
