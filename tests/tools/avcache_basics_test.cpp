// What a user meets before any real work: the version, the licence, the
// option parser's messages, the man page and bash completion made from the
// help, and an installed tree whose tool finds its library and sample data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "support/posix/host_build.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "tools/avcache_runner.h"

namespace UQ {
namespace Test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names under "Subcommands:" in a help text.
std::set<std::string> ListedSubcommands(const std::string& help) {
  std::set<std::string> names;
  std::istringstream in(help);
  bool listing = false;
  // Names sit at an indent of exactly two spaces, so more deeply indented lines are passed over. A
  // blank line ends the list, which keeps indented lines of later help sections out of the set.
  for (std::string line; std::getline(in, line);) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      // In "  cache   text" the next space is at 7, so the 7 - 2 = 5 characters from position 2
      // give "cache". A line without a further space is taken to its end.
      names.insert(line.substr(2, line.find(' ', 2) - 2));
    } else if (line.empty()) {
      listing = false;
    }
  }
  return names;
}

// An unreadable file gives an empty string rather than an exception, so the caller's content
// checks are what fail.
std::string ReadAbsolute(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// gtest constructs this fixture anew for each test, so files that one test writes in its sandbox
// are not seen by another.
class BasicsTest : public ::testing::Test {
 protected:
  ToolRun Run(const std::vector<std::string>& args) { return RunAvcache(sandbox_, args); }
  Sandbox sandbox_;
};

TEST_F(BasicsTest, Version_NamesToolAndLicence_WhereNamesTheLibrarysVersion) {
  const ToolRun version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // AVCACHE_VERSION is a string macro joined to its neighbours at compile time, so the expected
  // output follows the build's version.
  EXPECT_EQ(version.out, "avcache " AVCACHE_VERSION "\nLicensed under the Apache License, Version 2.0.\n");
  const ToolRun where = Run({"where"});
  // The first version is part of the library's file name, the second is the one reported for it;
  // both must match the tool's own.
  EXPECT_TRUE(Has(where.out, "libuqavcache.so." AVCACHE_VERSION " (version " AVCACHE_VERSION ")"))
      << where.out;
}

// The parser's messages carry the tool's prefix as its own messages do, and
// a wrong command line exits 2.
TEST_F(BasicsTest, OptionParsingErrors_CarryThePrefix) {
  const std::vector<std::string> cases[] = {
      {},
      {"--bogus"},
      {"nosuchcommand"},
      {"config", "make", "MaxSize=1"},  // no --output
      {"rules", "check", "--strict"},   // no file
      {"scan", "--jobs", "many", "x"},
  };
  for (const std::vector<std::string>& args : cases) {
    const ToolRun run = Run(args);
    // front() on an empty vector is undefined, so the case without arguments gets a label of its
    // own.
    const std::string what = args.empty() ? "(no arguments)" : args.front() + " ...";
    EXPECT_EQ(run.exitCode, 2) << what;
    // rfind from position 0 can match nowhere but at the start, so a message that merely contains
    // the prefix further on fails.
    EXPECT_EQ(run.err.rfind("avcache: ", 0), 0u) << what << "\n" << run.err;
  }
}

TEST_F(BasicsTest, ManPage_MadeFromTheHelp_HoldsEverySubcommand) {
  if (std::string(AVCACHE_MAN_PAGE).empty())
    GTEST_SKIP() << "help2man was not found when the build was configured";
  const std::string page = ReadAbsolute(AVCACHE_MAN_PAGE);
  EXPECT_TRUE(Has(page, ".TH AVCACHE \"1\"")) << page.substr(0, 200);
  EXPECT_TRUE(Has(page, "Apache License"));
  // The expected names come from the tool's live help, so a subcommand that is missing from the
  // page fails here without a change to this test.
  const std::set<std::string> subcommands = ListedSubcommands(Run({"--help"}).out);
  // An empty set would let the loop below pass without checking anything.
  ASSERT_FALSE(subcommands.empty());
  for (const std::string& name : subcommands) {
    EXPECT_TRUE(Has(page, ".SS \"avcache " + name + "\"")) << name;
    for (const std::string& second : ListedSubcommands(Run({name, "--help"}).out))
      EXPECT_TRUE(Has(page, ".SS \"avcache " + name + " " + second + "\"")) << name << " " << second;
  }
  EXPECT_TRUE(Has(page, "  --strict ")) << "the options of a subcommand's help";
  EXPECT_TRUE(Has(page, "no rule set is loaded")) << "EXIT STATUS states the rule";
}

// Completion reads the tool's own help, so what it offers is what the tool
// takes, at every level.
TEST_F(BasicsTest, BashCompletion_OffersTheSubcommandsAndOptionsOfEachLevel) {
  const std::string script = std::string(UQ_TEST_SOURCE_DIR) + "/../tools/avcache/avcache.bash-completion";
  // Plays the part of bash: a script sources the completion file, sets the variables bash sets on
  // Tab, calls _avcache and prints what it left in COMPREPLY. COMP_WORDS starts with the tool
  // itself, so COMP_CWORD equals the number of words after it: for {"config", ""} there are three
  // entries and the cursor is at index 2, the empty word.
  auto complete = [&](const std::vector<std::string>& words) {
    std::string line = "source " + ShellQuote(script) + "\nCOMP_WORDS=(" + ShellQuote(AVCACHE_PATH);
    for (const std::string& w : words) line += " " + ShellQuote(w);
    line +=
        ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n_avcache\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    sandbox_.WriteFile("complete.sh", line);
    std::string out;
    EXPECT_EQ(RunShell("bash " + ShellQuote(sandbox_.Path("complete.sh")), &out), 0) << out;
    std::set<std::string> offered;
    std::istringstream in(out);
    // With nothing to offer, printf still prints one empty line, which must not count as an offer.
    for (std::string w; std::getline(in, w);)
      if (!w.empty()) offered.insert(w);
    return offered;
  };
  EXPECT_EQ(complete({""}), ListedSubcommands(Run({"--help"}).out));
  const std::set<std::string> cs = {"cache", "config"};
  EXPECT_EQ(complete({"c"}), cs);
  const std::set<std::string> configs = {"make", "show"};
  EXPECT_EQ(complete({"config", ""}), configs);
  const std::set<std::string> strict = {"--strict"};
  EXPECT_EQ(complete({"rules", "check", "file.xml", "--st"}), strict);
  const std::set<std::string> force = {"--force", "--from"};
  EXPECT_EQ(complete({"config", "make", "--f"}), force);
  sandbox_.WriteFile("somefile.xml", "<D/>");
  const std::set<std::string> file = {sandbox_.Path("somefile.xml")};
  EXPECT_EQ(complete({"rules", "check", sandbox_.Path("somef")}), file);
}

TEST_F(BasicsTest, Install_ToolFindsItsLibraryAndTheSampleData_ManPageAndCompletion) {
  const std::string prefix = sandbox_.Path("prefix");
  std::string out;
  ASSERT_EQ(RunShell("cmake --install " + ShellQuote(BuildTree()) + " --prefix " + ShellQuote(prefix), &out),
            0)
      << out;
  std::vector<std::string> files = {"bin/avcache", "share/bash-completion/completions/avcache",
                                    "share/doc/uqavcache/LICENSE"};
  if (!std::string(AVCACHE_MAN_PAGE).empty()) files.push_back("share/man/man1/avcache.1");
  for (const std::string& file : files) EXPECT_TRUE(sandbox_.Exists("prefix/" + file)) << file << "\n" << out;

  // A set UQ_DATA_DIR would take the place of the folder beside the library, which is the one
  // under test.
  ScopedEnv noData("UQ_DATA_DIR", nullptr);
  out.clear();
  ASSERT_EQ(RunShell(ShellQuote(prefix + "/bin/avcache") + " where", &out), 0) << out;
  EXPECT_TRUE(Has(out, "(beside the library)")) << out;
  // The slash keeps a sibling folder whose name merely begins like the build tree's from matching.
  EXPECT_FALSE(Has(out, BuildTree() + "/")) << "the installed tool uses the installed tree\n" << out;
  // The state is printed on the line after the path, so the newline and the indent tie it to this
  // file and not to another of the four.
  for (const char* name : {"BB01.data", "BC01.data", "BD01.data", "BE01.data"})
    EXPECT_TRUE(Has(out, std::string(name) + "\n                         present, readable, loads"))
        << name << "\n"
        << out;
}

// The main job (scripts/run) builds only the tool and the sample data; what
// it built installs whole: tool, man page, completion, library, data, licence.
TEST_F(BasicsTest, Install_OfTheMainJobsBuild_IsWhole) {
  if (kSanitizedBuild)
    GTEST_SKIP() << "the main job's build is the same in every stage; the plain build checks it";
  // A second build is configured inside the sandbox, apart from the surrounding build tree. Its
  // commands are joined with &&, so a failed step skips those after it and gives the non-zero
  // status that is checked.
  const std::string build = sandbox_.Path("run");
  const std::string prefix = sandbox_.Path("prefix");
  std::string out;
  ASSERT_EQ(
      RunShell("cmake -S " + ShellQuote(std::string(UQ_TEST_SOURCE_DIR) + "/..") + " -B " +
                   ShellQuote(build) +
                   " -G Ninja -DCMAKE_BUILD_TYPE=Release -DUQ_BUILD_TESTS=OFF -DUQ_BUILD_BENCHMARKS=OFF && "
                   "cmake --build " +
                   ShellQuote(build) +
                   " -j 4 --target uqavcache_avcache uqavcache_sample_data && cmake --install " +
                   ShellQuote(build) + " --prefix " + ShellQuote(prefix),
               &out),
      0)
      << out;
  std::vector<std::string> files = {"bin/avcache", "share/bash-completion/completions/avcache",
                                    "share/doc/uqavcache/LICENSE", "lib/libuqavcache.so.1",
                                    "lib/Data/BC01.data"};
  if (!std::string(AVCACHE_MAN_PAGE).empty()) files.push_back("share/man/man1/avcache.1");
  for (const std::string& file : files) EXPECT_TRUE(sandbox_.Exists("prefix/" + file)) << file << "\n" << out;
  // The text is compared as a whole with the source tree's, since a file can be present and still
  // be incomplete.
  EXPECT_EQ(sandbox_.ReadFile("prefix/share/doc/uqavcache/LICENSE"),
            ReadAbsolute(std::string(UQ_TEST_SOURCE_DIR) + "/../LICENSE"));
}

// A data folder that is not there says how to point at one.
TEST_F(BasicsTest, Where_MissingDataFolder_SaysHowToPointAtOne) {
  // The override counts even when its folder does not exist: the tool reports it as missing and
  // does not fall back to the data beside the library.
  ScopedEnv moved("UQ_DATA_DIR", sandbox_.Path("no-such-folder").c_str());
  const ToolRun where = Run({"where"});
  EXPECT_TRUE(Has(where.out, "missing (moved by UQ_DATA_DIR)\n")) << where.out;
  EXPECT_TRUE(Has(where.out, "point UQ_DATA_DIR at a folder that holds them")) << where.out;
}

}  // namespace
}  // namespace Test
}  // namespace UQ
