// Where avcache's -o writes: "-" is standard output; a FIFO, a socket or a
// link to one is written to in place and never replaced; a regular file, or
// one a link leads to, is replaced whole through a temporary file of its own
// beside it (created exclusively: a link planted where the old fixed
// temporary name "OUT.tmp" lay is not written through), keeping the link and
// the file's permission bits. The FIFOs, sockets and links lie in the test's
// own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/links.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "tools/avcache_runner.h"

namespace UQ {
namespace Test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OutputTest : public ::testing::Test {
 protected:
  OutputTest() : noData_("UQ_DATA_DIR", MakeDataFolder(sandbox_, DataTexts{}).c_str()) {
    sandbox_.WriteFile("content.bin", "content");
    EXPECT_EQ(Run({"data", "pack", "content.bin", "-o", "c.data"}).exitCode, 0);
  }
  ToolRun Run(const std::vector<std::string>& args) { return RunAvcache(sandbox_, args); }
  mode_t Mode(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(sandbox_.Path(name).c_str(), &st), 0) << name;
    return st.st_mode;
  }
  // What a reader of the FIFO `name` receives while `args` run.
  std::string RunIntoFifo(const std::string& name, const std::vector<std::string>& args, ToolRun* run) {
    std::string received;
    std::thread reader([&] {
      const int fd = ::open(sandbox_.Path(name).c_str(), O_RDONLY);
      if (fd < 0) return;
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
      ::close(fd);
    });
    *run = Run(args);
    reader.join();
    return received;
  }

  Sandbox sandbox_;
  ScopedEnv noData_;
};

TEST_F(OutputTest, Dash_IsStandardOutput_ForEverySubcommandWithAnOutput) {
  sandbox_.WriteFile("white.txt", "00000000000000000000000000000001\n");
  ASSERT_EQ(Run({"scan", "--no-rules", "content.bin"}).exitCode, 0);
  const struct {
    std::vector<std::string> args;
    std::string starts;  // of what standard output holds
  } cases[] = {
      {{"data", "unpack", "c.data", "-o", "-"}, "content"},
      {{"data", "pack", "content.bin", "-o", "-"}, "Vexo"},
      {{"libdata", "build", "--white", "white.txt", "-o", "-"}, "Vexo"},
      {{"libdata", "from-cache", "appdata/VexoAvScan/WScanCache", "-o", "-"}, "Vexo"},
      {{"config", "make", "ValidDuration=3", "-o", "-"}, "Vexo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
    EXPECT_TRUE(Has(run.err, "-: ")) << "the report goes to stderr\n" << run.err;
    EXPECT_FALSE(sandbox_.Exists("-"));
  }
  EXPECT_EQ(Run({"data", "unpack", "c.data", "-o", "-"}).out, "content");
}

TEST_F(OutputTest, FifoSocketAndLinksToThem_AreWrittenInPlace_NeverReplaced) {
  ASSERT_EQ(::mkfifo(sandbox_.Path("out.fifo").c_str(), 0600), 0);
  ASSERT_TRUE(MakeSymbolicLink(sandbox_.Path("out.fifo"), sandbox_.Path("to-fifo")));
  for (const char* target : {"out.fifo", "to-fifo"}) {
    SCOPED_TRACE(target);
    ToolRun run;
    EXPECT_EQ(RunIntoFifo(target, {"data", "unpack", "c.data", "-o", target}, &run), "content");
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }
  EXPECT_TRUE(S_ISFIFO(Mode("out.fifo")));
  EXPECT_TRUE(S_ISLNK(Mode("to-fifo")));

  // A socket cannot be opened as a file: the write fails with the system's
  // reason, and the socket stays.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = sandbox_.Path("out.sock");
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const ToolRun socket = Run({"data", "unpack", "c.data", "-o", "out.sock"});
  EXPECT_EQ(socket.exitCode, 2);
  EXPECT_TRUE(Has(socket.err, "avcache: cannot write out.sock: No such device or address")) << socket.err;
  EXPECT_TRUE(S_ISSOCK(Mode("out.sock")));
  ::close(sock);
}

TEST_F(OutputTest, RegularFileOrALinkToOne_ReplacedWhole_KeepingTheLinkAndTheMode) {
  sandbox_.MakeDir("real");
  sandbox_.WriteFile("real/kept.bin", "old and longer bytes");
  ASSERT_EQ(::chmod(sandbox_.Path("real/kept.bin").c_str(), 0640), 0);
  ASSERT_TRUE(MakeSymbolicLink("real/kept.bin", sandbox_.Path("link.bin")));
  ASSERT_EQ(Run({"data", "unpack", "c.data", "-o", "link.bin"}).exitCode, 0);
  EXPECT_TRUE(S_ISLNK(Mode("link.bin")));
  EXPECT_EQ(sandbox_.ReadFile("real/kept.bin"), "content");
  EXPECT_EQ(Mode("real/kept.bin") & 0777, 0640u);

  sandbox_.WriteFile("plain.bin", "old");
  ASSERT_EQ(::chmod(sandbox_.Path("plain.bin").c_str(), 0600), 0);
  ASSERT_EQ(Run({"data", "unpack", "c.data", "-o", "plain.bin"}).exitCode, 0);
  EXPECT_EQ(sandbox_.ReadFile("plain.bin"), "content");
  EXPECT_EQ(Mode("plain.bin") & 0777, 0600u);

  // A link that leads nowhere says nothing about where to write.
  ASSERT_TRUE(MakeSymbolicLink("real/missing.bin", sandbox_.Path("dangling")));
  const ToolRun dangling = Run({"data", "unpack", "c.data", "-o", "dangling"});
  EXPECT_EQ(dangling.exitCode, 2);
  EXPECT_TRUE(Has(dangling.err, "avcache: cannot write dangling: it is a link whose target is missing"))
      << dangling.err;
  EXPECT_FALSE(sandbox_.Exists("real/missing.bin"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Path("real")))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.bin"}) << "no temporary file left";
}

TEST_F(OutputTest, PlantedTemporaryLink_NotWrittenThroughAndNoTemporaryLeft) {
  sandbox_.WriteFile("victim", "bytes that must stay");
  ASSERT_TRUE(MakeSymbolicLink(sandbox_.Path("victim"), sandbox_.Path("out.data.tmp")));
  const ToolRun pack = Run({"data", "pack", "content.bin", "-o", "out.data"});
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
  EXPECT_EQ(sandbox_.ReadFile("victim"), "bytes that must stay");
  EXPECT_EQ(Run({"data", "unpack", "out.data", "-o", "back.bin"}).exitCode, 0);
  EXPECT_EQ(sandbox_.ReadFile("back.bin"), "content");
  std::vector<std::string> temporaries;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.root())) {
    if (entry.path().extension() == ".tmp") temporaries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(temporaries, std::vector<std::string>{"out.data.tmp"});  // the plant alone
}

}  // namespace
}  // namespace Test
}  // namespace UQ
