// The test observer: LogCapture sees every record up to its own level,
// whatever the log configuration says (none in this process).

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log/uqlogger.h"
#include "support/log_capture.h"

namespace UQ {
namespace {

// The capture's own level is included: with Warning, errors and warnings arrive and Info does not.
TEST(LogCapture, ReceivesFormattedRecordsUpToItsLevel) {
  UQ::Test::LogCapture capture(LogLevelWarning);
  UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::A", 10, u"value %d of %s", 7, u"set");
  // A null function name is captured as an empty one, and a format without arguments is not
  // expanded, so %d stays.
  UQLogger::Log(LogLevelWarning, u"uqx.cpp", nullptr, 11, u"constant %d stays");
  UQLogger::Log(LogLevelInfo, u"uqx.cpp", u"UQ::X::C", 12, u"too verbose");

  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_TRUE(capture.Has(LogLevelError, u"UQ::X::A", 10, u"value 7 of set"));
  EXPECT_TRUE(capture.Has(LogLevelWarning, u"", 11, u"constant %d stays"));
  // Only the line differs from the captured error, so Has must compare it too.
  EXPECT_FALSE(capture.Has(LogLevelError, u"UQ::X::A", 11, u"value 7 of set"));
  capture.Clear();
  EXPECT_EQ(capture.Count(), 0u);
}

// The first record falls between two captures and must not turn up in the second.
TEST(LogCapture, Destroyed_StopsReceiving) {
  { UQ::Test::LogCapture first; }
  UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::A", 1, u"nobody listens");
  UQ::Test::LogCapture second;
  UQLogger::Log(LogLevelError, u"uqx.cpp", u"UQ::X::A", 2, u"heard");
  const std::vector<UQ::Test::CapturedRecord> records = second.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, u"heard");
}

// Many threads log while the first call initialises the logger.
TEST(LogCaptureConcurrency, ManyThreads_EveryRecordArrives) {
  UQ::Test::LogCapture capture;
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        UQLogger::Log(LogLevelInfo, u"uqx.cpp", u"UQ::X::Thread", t, u"record %d", i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Counted after the joins: 8 threads times 200 records makes 1600.
  EXPECT_EQ(capture.Count(), static_cast<size_t>(kThreads * kRecords));
  for (int t = 0; t < kThreads; ++t) {
    // The thread number was passed as the line, which tells the writers apart; 199 is each one's
    // last index.
    EXPECT_TRUE(capture.Has(LogLevelInfo, u"UQ::X::Thread", t, u"record 199")) << t;
  }
}

}  // namespace
}  // namespace UQ
