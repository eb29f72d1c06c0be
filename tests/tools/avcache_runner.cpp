/*
 * Starts avcache as a child process and hands back its exit code and the text it printed.
 * RunAvcache sends both output streams to files in the sandbox, waits for the child to end and
 * then reads them into a ToolRun. The two file names are fixed, so runs in one sandbox must follow
 * one another, and each run overwrites the output of the one before. MakeDataFolder goes through
 * the same function to turn plain texts into data files, so a failing pack, make or build command
 * shows up as a failed expectation there.
 */
#include "avcache_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

extern char** environ;

namespace UQ {
namespace Test {

// Empty output gives no lines, and a last line without a newline still counts.
std::vector<std::string> ToolRun::OutLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ToolRun RunAvcache(const Sandbox& sandbox, const std::vector<std::string>& args, const std::string& cwd) {
  const std::string outPath = sandbox.Path("avcache.out");
  const std::string errPath = sandbox.Path("avcache.err");
  std::vector<std::string> argvText = {AVCACHE_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvText, so it must not change until posix_spawn has returned.
  for (std::string& a : argvText) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reads of standard input end at once instead of waiting for a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, (cwd.empty() ? sandbox.root() : cwd).c_str());
  pid_t pid = -1;
  ToolRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << AVCACHE_PATH;
  if (spawned != 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal leaves exitCode at -1, just as a failed start does.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = sandbox.ReadFile("avcache.out");
  run.err = sandbox.ReadFile("avcache.err");
  return run;
}

std::string MakeDataFolder(const Sandbox& sandbox, const DataTexts& texts) {
  sandbox.MakeDir("Data");
  auto make = [&](const std::string& source, const std::string& text, const std::vector<std::string>& args) {
    sandbox.WriteFile("sources/" + source, text);
    const ToolRun run = RunAvcache(sandbox, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
  };
  if (!texts.rules.empty())
    make("rules.xml", texts.rules, {"data", "pack", "sources/rules.xml", "-o", "Data/BC01.data"});
  if (!texts.trimming.empty()) {
    make("trimming.conf", texts.trimming,
         {"config", "make", "--from", "sources/trimming.conf", "-o", "Data/BB01.data"});
  }
  if (!texts.hotWhite.empty()) {
    make("hot.txt", texts.hotWhite,
         {"libdata", "build", "--white", "sources/hot.txt", "--version", "5", "-o", "Data/BE01.data"});
  }
  if (!texts.changeBlack.empty()) {
    make("change.txt", texts.changeBlack,
         {"libdata", "build", "--black", "sources/change.txt", "--version", "7", "-o", "Data/BD01.data"});
  }
  return sandbox.Path("Data");
}

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first, so 0x3C gives "3c".
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace Test
}  // namespace UQ
