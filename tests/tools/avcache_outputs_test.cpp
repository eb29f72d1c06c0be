// avcache writes each output through a temporary file of its own beside it,
// created exclusively: a link planted where the old fixed temporary name
// ("OUT.tmp") lay is not written through, and nothing is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/links.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "tools/avcache_runner.h"

namespace UQ {
namespace Test {
namespace {

TEST(AvcacheOutputs, PlantedTemporaryLink_NotWrittenThroughAndNoTemporaryLeft) {
  Sandbox sandbox;
  ScopedEnv noData("UQ_DATA_DIR", MakeDataFolder(sandbox, DataTexts{}).c_str());
  sandbox.WriteFile("content.bin", "content");
  sandbox.WriteFile("victim", "bytes that must stay");
  ASSERT_TRUE(MakeSymbolicLink(sandbox.Path("victim"), sandbox.Path("out.data.tmp")));
  const ToolRun pack = RunAvcache(sandbox, {"data", "pack", "content.bin", "-o", "out.data"});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  EXPECT_EQ(sandbox.ReadFile("victim"), "bytes that must stay");
  EXPECT_EQ(RunAvcache(sandbox, {"data", "unpack", "out.data", "-o", "back.bin"}).exitCode, 0);
  EXPECT_EQ(sandbox.ReadFile("back.bin"), "content");
  std::vector<std::string> temporaries;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.root())) {
    if (entry.path().extension() == ".tmp") temporaries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(temporaries, std::vector<std::string>{"out.data.tmp"});  // the plant alone
}

}  // namespace
}  // namespace Test
}  // namespace UQ
