// The consumer project in tests/consumer, configured, built and run the two
// ways a CMake host uses the library: the package found in a prefix this
// build tree was installed into, and the source tree added as a subdirectory
// with the other CRC-32 form (UQ_USE_ZLIB the opposite of this build's, and
// warnings as errors, so that both forms of the code stay clean). The two
// hosts share one application-data folder, so each loads cache files the
// other wrote: a file loads only when its CRCs check.
#include <gtest/gtest.h>

#include <string>

#include "base/uqhashcalc.h"
#include "support/posix/host_build.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Test::RunShell;
using Test::ShellQuote;

const std::string kConsumerSource = std::string(UQ_TEST_SOURCE_DIR) + "/consumer";
const std::string kLibrarySource = std::string(UQ_TEST_SOURCE_DIR) + "/..";

// Configures the consumer into `buildDir` with `options` and builds it; the
// configure and build output.
std::string ConfigureAndBuild(const std::string& buildDir, const std::string& options, int* status) {
  std::string out;
  *status = RunShell("cmake -G Ninja -S " + ShellQuote(kConsumerSource) + " -B " + ShellQuote(buildDir) +
                         " " + options + " && cmake --build " + ShellQuote(buildDir) + " -j 4",
                     &out);
  return out;
}

// Runs the consumer of `buildDir` with `arguments`; its exit status and output.
int RunConsumer(const std::string& buildDir, const std::string& arguments, std::string* out) {
  out->clear();
  return RunShell(ShellQuote(buildDir + "/consumer") + " " + arguments, out);
}

// The shared libraries an ELF file names as needed, from `readelf -d`.
std::string NeededLibraries(const std::string& file) {
  std::string out;
  RunShell("readelf -d " + ShellQuote(file) + " | grep NEEDED", &out);
  return out;
}

TEST(ConsumerProject, SubdirectoryAndInstalledPackage_BuildRunAndReadEachOthersCacheFiles) {
  if (UQ::Test::kSanitizedBuild)
    GTEST_SKIP() << "the installed library is instrumented; a plain host cannot load it";
  UQ::Test::Sandbox sandbox;  // the consumers' application-data folder

  // As a subdirectory: the parent's (empty) build type stands, and the
  // library adds no install rules of its own.
  const std::string subBuild = sandbox.Path("sub");
  int status = -1;
  const bool packageUsesZlib = UQHashCalcCrc32::UsesZlib();  // the form this build tree installs
  std::string out =
      ConfigureAndBuild(subBuild,
                        "-DUQAVCACHE_SOURCE_DIR=" + ShellQuote(kLibrarySource) +
                            " -DUQ_USE_ZLIB=" + (packageUsesZlib ? "OFF" : "ON") + " -DUQ_WERROR=ON",
                        &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("consumer build type: ''"), std::string::npos) << out;
  EXPECT_EQ(NeededLibraries(subBuild + "/uqavcache/libuqavcache.so").find("libz.") != std::string::npos,
            !packageUsesZlib);
  out.clear();
  ASSERT_EQ(RunShell("cmake --install " + ShellQuote(subBuild) + " --prefix " +
                         ShellQuote(sandbox.Path("sub-prefix")),
                     &out),
            0)
      << out;
  EXPECT_FALSE(sandbox.Exists("sub-prefix/include/uqavcache.h")) << out;
  EXPECT_FALSE(sandbox.Exists("sub-prefix/lib")) << out;

  // As an installed package.
  const std::string prefix = sandbox.Path("prefix");
  out.clear();
  ASSERT_EQ(
      RunShell("cmake --install " + ShellQuote(UQ::Test::BuildTree()) + " --prefix " + ShellQuote(prefix),
               &out),
      0)
      << out;
  const std::string packageBuild = sandbox.Path("package");
  out = ConfigureAndBuild(packageBuild, "-DCMAKE_PREFIX_PATH=" + ShellQuote(prefix), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(NeededLibraries(prefix + "/lib/libuqavcache.so").find("libz.") != std::string::npos,
            packageUsesZlib);

  // One form's CRCs read by the other, both ways.
  ASSERT_EQ(RunConsumer(packageBuild, "store 11", &out), 0) << out;
  EXPECT_EQ(RunConsumer(subBuild, "find 11", &out), 0) << out;
  EXPECT_EQ(out, "cached\n");
  EXPECT_EQ(RunConsumer(subBuild, "find 33", &out), 1) << out;
  EXPECT_EQ(out, "not cached\n");
  ASSERT_EQ(RunConsumer(subBuild, "store 22", &out), 0) << out;
  EXPECT_EQ(RunConsumer(packageBuild, "find 22", &out), 0) << out;
  EXPECT_EQ(RunConsumer(packageBuild, "find 11", &out), 0) << out;
}

}  // namespace
}  // namespace UQ
