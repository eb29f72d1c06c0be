// A %VAR% path rule end to end: a POSIX host hands paths in with "\\"
// separators, so a variable's value must be expanded in that form for the
// rule to match at all.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "tools/avcache_runner.h"

namespace UQ {
namespace Test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PathRuleTest : public ::testing::Test {
 protected:
  PathRuleTest() : home_("UQ_TEST_HOME", "/home/Someone"), unset_("UQ_NO_SUCH_VARIABLE", nullptr) {}
  ToolRun Run(const std::vector<std::string>& args) { return RunAvcache(sandbox_, args); }
  // One rule: a path below $UQ_TEST_HOME/Downloads is a risk.
  static std::string Rules() {
    return "<D><Rule><Item exp=\"p\" sec=\"2\" rsk=\"1\" name=\"Downloaded\">"
           "<Func>p|FilePath|%UQ_TEST_HOME%\\Downloads\\|%UQ_NO_SUCH_VARIABLE%\\x||</Func>"
           "</Item></Rule></D>";
  }
  Sandbox sandbox_;
  ScopedEnv home_;
  ScopedEnv unset_;
};

// A path a host hands in has "\\" separators on POSIX too, so a variable's
// value is expanded in that form; eval shows what each path test looks for.
TEST_F(PathRuleTest, RulesEval_ShowsWhatEachPathTestLooksFor) {
  sandbox_.WriteFile("rules.xml", Rules());
  struct Case {
    std::string path;
    int exitCode;
  } cases[] = {
      {"/home/someone/downloads/a.exe", 1},  // "/" is taken as the POSIX host writes it
      {"\\home\\someone\\Downloads\\a.exe", 1},
      {"/home/someone/a.exe", 0},
  };
  for (const Case& c : cases) {
    const ToolRun run = Run({"rules", "eval", "rules.xml", "--path", c.path});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.path << "\n" << run.out;
    EXPECT_TRUE(Has(run.out,
                    "  path:   p \"%UQ_TEST_HOME%\\Downloads\\\" looks for \"\\home\\someone\\downloads\\\"\n"
                    "  path:   p \"%UQ_NO_SUCH_VARIABLE%\\x\" looks for \"%uq_no_such_variable%\\x\"\n"
                    "  path:   p \"\" is passed over (empty)\n"))
        << run.out;
  }
}

// The scanner's own paths: a file below the folder the variable names is
// matched by the rule, one beside it is not.
TEST_F(PathRuleTest, Scan_FileBelowTheVariablesFolder_MatchesTheRule) {
  ScopedEnv home("UQ_TEST_HOME", sandbox_.Path("home").c_str());
  DataTexts texts;
  texts.rules = Rules();
  ScopedEnv data("UQ_DATA_DIR", MakeDataFolder(sandbox_, texts).c_str());
  sandbox_.WriteFile("home/Downloads/got.exe", "downloaded\n");
  sandbox_.WriteFile("home/Documents/made.exe", "made here\n");
  const ToolRun run = Run({"scan", "-j", "1", "home"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "home/Documents/made.exe: white (no list or rule matched)");
  EXPECT_EQ(lines[1], "home/Downloads/got.exe: risk level 1 \"Downloaded\" (rule)");
}

}  // namespace
}  // namespace Test
}  // namespace UQ
