// Concurrent writers never interleave inside a record: many threads of one
// process, two processes on one file, and a writer after a lock holder died.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "log/logger_scenario.h"
#include "log/uqlogger.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

namespace T = ::UQ::Test;

const char kConfig[] = R"(<Root><Global LogLevel="5" LogToFile="1"/></Root>)";
// Long enough that an unserialised writer would split records.
const std::string kPayload(1500, 'p');

std::string Message(const std::string& writer, int index) {
  return "w=" + writer + " i=" + std::to_string(index) + " " + kPayload;
}

void WriteRecords(const std::string& writer, int count) {
  const std::u16string payload = T::ToUtf16(kPayload);
  const std::u16string name = T::ToUtf16(writer);
  for (int i = 0; i < count; ++i) {
    UQLogger::Log(LogLevelInfo, u"uqx.cpp", u"UQ::X::Writer", i, u"w=%s i=%d %s", name, i, payload);
  }
}

// Every record whole, and exactly the expected messages, once each.
void ExpectRecords(const std::string& content, const std::vector<std::string>& writers, int perWriter) {
  std::vector<std::string> messages;
  std::string error;
  ASSERT_TRUE(T::SplitMessages(content, &messages, &error)) << error;
  std::multiset<std::string> got(messages.begin(), messages.end());
  ASSERT_EQ(got.size(), writers.size() * static_cast<size_t>(perWriter));
  for (const std::string& writer : writers) {
    for (int i = 0; i < perWriter; ++i) ASSERT_EQ(got.count(Message(writer, i)), 1u) << writer << " " << i;
  }
}

// The threads start together, so the first of their calls initialises the
// logger while the others log.
TEST(LoggerConcurrency, ManyThreads_RecordsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 150;
  if (T::InChild()) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<std::string> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.push_back(std::to_string(t));
      threads.emplace_back([&go, t] {
        while (!go.load()) std::this_thread::yield();
        WriteRecords(std::to_string(t), kRecords);
      });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    ExpectRecords(T::ReadWholeFile(UQLogger::Instance()->logFilePath()), writers, kRecords);
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, kConfig);
  const T::ChildResult result = T::RunTestInChild("LoggerConcurrency.ManyThreads_RecordsNeverInterleave");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Two processes of one executable share the lock; here both also write to
// one file (their own files would differ by process id).
TEST(LoggerConcurrency, TwoProcesses_OneFile_RecordsNeverInterleave) {
  constexpr int kRecords = 300;
  if (T::InChild()) {
    const char* shared = std::getenv("UQ_TEST_SHARED_LOG");
    const char* writer = std::getenv("UQ_TEST_WRITER");
    const char* go = std::getenv("UQ_TEST_GO");
    ASSERT_TRUE(shared != nullptr && writer != nullptr && go != nullptr);
    UQLogger* logger = UQLogger::Instance();
    logger->Init(nullptr);
    ASSERT_FALSE(logger->logFilePath().empty());
    logger->SetLogFilePathForTesting(T::ToUtf16(shared));
    std::printf("ready\n");
    std::fflush(stdout);
    // Start together; the bound only keeps a broken parent from hanging us.
    for (int i = 0; i < 20000 && !FileExists(T::ToUtf16(go)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WriteRecords(writer, kRecords);
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, kConfig);
  const std::string shared = T::ToUtf8(sandbox.WinPath("shared.log"));
  const std::string go = T::ToUtf8(sandbox.WinPath("go"));
  T::ChildProcess a, b;
  const char* test = "LoggerConcurrency.TwoProcesses_OneFile_RecordsNeverInterleave";
  ASSERT_TRUE(a.Start(test, {{"UQ_TEST_SHARED_LOG", shared}, {"UQ_TEST_WRITER", "A"}, {"UQ_TEST_GO", go}}));
  ASSERT_TRUE(b.Start(test, {{"UQ_TEST_SHARED_LOG", shared}, {"UQ_TEST_WRITER", "B"}, {"UQ_TEST_GO", go}}));
  ASSERT_TRUE(a.WaitForOutput("ready"));
  ASSERT_TRUE(b.WaitForOutput("ready"));
  sandbox.WriteFile("go", "");
  const T::ChildResult ra = a.Wait();
  const T::ChildResult rb = b.Wait();
  ASSERT_EQ(ra.exitCode, 0) << ra.output;
  ASSERT_EQ(rb.exitCode, 0) << rb.output;
  ExpectRecords(sandbox.ReadFile("shared.log"), {"A", "B"}, kRecords);
}

// A process that died holding the lock does not keep the others from writing.
TEST(LoggerConcurrency, DeadLockHolder_DoesNotBlockWriters) {
  if (T::InChild()) {
    if (std::getenv("UQ_TEST_HOLD_LOCK") != nullptr) {
      UQNamedMutex mutex;
      ASSERT_TRUE(mutex.Create(UQLogger::MutexNameFor(T::ToUtf16(T::ExeName()))).ok());
      ASSERT_TRUE(mutex.Lock().ok());
      std::printf("holding\n");
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // killed by the parent
    }
    WriteRecords("after", 1);
    ExpectRecords(T::ReadWholeFile(UQLogger::Instance()->logFilePath()), {"after"}, 1);
    std::printf("written\n");
    return;
  }
  T::Sandbox sandbox;
  sandbox.WriteFile(T::kConfigRel, kConfig);
  const char* test = "LoggerConcurrency.DeadLockHolder_DoesNotBlockWriters";
  T::ChildProcess holder;
  ASSERT_TRUE(holder.Start(test, {{"UQ_TEST_HOLD_LOCK", "1"}}));
  ASSERT_TRUE(holder.WaitForOutput("holding"));
  holder.Kill();
  holder.Wait();
  T::ChildProcess writer;
  ASSERT_TRUE(writer.Start(test));
  ASSERT_TRUE(writer.WaitForOutput("written")) << "the writer is blocked by the dead holder";
  const T::ChildResult result = writer.Wait();
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace UQ
