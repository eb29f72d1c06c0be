// The cache limits document and the arithmetic trimming applies to it.
#include "cache/cacheconfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache/cacheentry.h"
#include "platform/faultinjection.h"
#include "support/datafile_producer.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

std::string ConfigText(const CacheConfig& c) {
  return std::to_string(c.validDuration) + "/" + std::to_string(c.maxSize) + "/" +
         std::to_string(c.reserveRate) + "/" + std::to_string(c.baseValue);
}

TEST(CacheConfigTest, ReadDecimalSetting_LeadingDigitsOnly) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"123", 123},      {"0042", 42},        {"12ab", 12}, {"7 days", 7}, {" 5", 0},
      {"-5", 0},         {"+5", 0},           {"", 0},      {"abc", 0},    {"4294967295", 4294967295u},
      {"4294967296", 0},                       // the low 32 bits of the 64-bit value
      {"4294967301", 5}, {"\xef\xbc\x91", 0},  // a full-width digit is no digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadDecimalSetting(c.text, std::strlen(c.text)), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(ReadDecimalSetting(nullptr, 3), 0u);
  EXPECT_EQ(ReadDecimalSetting("123", 2), 12u);  // only the element's own text counts
}

TEST(CacheConfigTest, ParseCacheConfig_Documents) {
  const struct {
    const char* name;
    const char* document;
    bool ok;
    const char* config;  // validDuration/maxSize/reserveRate/baseValue after parsing into the defaults
  } cases[] = {
      {"all four settings",
       "<Root><CacheExpired><ValidDuration>7</ValidDuration><MaxSize>20</MaxSize>"
       "<ReserveRate>60</ReserveRate><BaseValue>3</BaseValue></CacheExpired></Root>",
       true, "7/20/60/3"},
      {"a subset keeps the other defaults", "<Root><CacheExpired><MaxSize>5</MaxSize></CacheExpired></Root>",
       true, "1/5/0/0"},
      {"empty CacheExpired", "<Root><CacheExpired/></Root>", true, "1/0/0/0"},
      {"an element without text reads 0", "<Root><CacheExpired><ValidDuration/></CacheExpired></Root>", true,
       "0/0/0/0"},
      {"the first CacheExpired counts",
       "<Root><Other/><CacheExpired><MaxSize>2</MaxSize></CacheExpired>"
       "<CacheExpired><MaxSize>9</MaxSize></CacheExpired></Root>",
       true, "1/2/0/0"},
      {"names are case-sensitive", "<Root><CacheExpired><maxsize>5</maxsize></CacheExpired></Root>", true,
       "1/0/0/0"},
      {"no CacheExpired", "<Root><cacheexpired/></Root>", false, "1/0/0/0"},
      {"root of another name", "<root><CacheExpired/></root>", false, "1/0/0/0"},
      {"not well-formed", "<Root><CacheExpired></Root>", false, "1/0/0/0"},
      {"empty document", "", false, "1/0/0/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CacheConfig config;
    const Status parsed = ParseCacheConfig(c.document, &config);
    EXPECT_EQ(parsed.ok(), c.ok);
    EXPECT_EQ(parsed.corruption(), !c.ok);
    EXPECT_EQ(ConfigText(config), c.config);
  }
}

TEST(CacheConfigTest, ReadCacheConfig_FromDataFile) {
  UQ::Test::Sandbox sb;
  const std::string document = "<Root><CacheExpired><MaxSize>3</MaxSize></CacheExpired></Root>";
  UQ::Test::WriteDataFile(sb.Path("good.data"), UQ::Test::DataFileFields(), document);
  UQ::Test::DataFileFields broken;
  broken.headerSize = 81;
  UQ::Test::WriteDataFile(sb.Path("broken.data"), broken, document);

  CacheConfig config;
  EXPECT_TRUE(ReadCacheConfig(sb.WinPath("good.data"), &config).ok());
  EXPECT_EQ(ConfigText(config), "1/3/0/0");
  CacheConfig untouched;
  const Status refused = ReadCacheConfig(sb.WinPath("broken.data"), &untouched);
  EXPECT_TRUE(refused.corruption());  // the data file's own verdict, under the reader's step
  EXPECT_EQ(std::u16string(refused.step()), u"not a readable data file");
  EXPECT_TRUE(ReadCacheConfig(sb.WinPath("missing.data"), &untouched).notFound());  // no file is no fault
  EXPECT_EQ(ConfigText(untouched), "1/0/0/0");
}

// The configuration is opened once, and that open tells whether one is
// there: a folder at its name is none either, while a file the system
// refuses to open is one that was not read.
TEST(CacheConfigTest, ReadCacheConfig_OneOpenTellsWhetherThereIsOne) {
  namespace Fault = Platform::FaultInjection;
  using Platform::FaultPoint;
  UQ::Test::Sandbox sb;
  UQ::Test::WriteDataFile(sb.Path("good.data"), UQ::Test::DataFileFields(),
                          "<Root><CacheExpired><MaxSize>3</MaxSize></CacheExpired></Root>");
  sb.MakeDir("folder.data");
  for (const char* name : {"good.data", "missing.data", "folder.data"}) {
    SCOPED_TRACE(name);
    Fault::Reset();
    CacheConfig config;
    const Status read = ReadCacheConfig(sb.WinPath(name), &config);
    EXPECT_EQ(read.ok(), std::string(name) == "good.data");
    if (!read.ok()) {
      EXPECT_TRUE(read.notFound());
      EXPECT_EQ(std::u16string(read.step()), u"no configuration file");
    }
    EXPECT_EQ(Fault::CallCount(FaultPoint::kOpenForRead), 1);
    EXPECT_EQ(Fault::CallCount(FaultPoint::kQueryAttributes), std::string(name) == "folder.data" ? 1 : 0);
  }
  Fault::Reset();
  Fault::Arm(FaultPoint::kOpenForRead, 0, -1, u"good.data");
  CacheConfig untouched;
  const Status unopened = ReadCacheConfig(sb.WinPath("good.data"), &untouched);
  Fault::Reset();
  EXPECT_EQ(unopened.code(), Status::Code::kFailed);
  EXPECT_EQ(std::u16string(unopened.step()), u"not a readable data file");
  EXPECT_EQ(unopened.osError(), 4u);  // the error the fault switch gives a refused open
  EXPECT_EQ(ConfigText(untouched), "1/0/0/0");
}

TEST(CacheConfigTest, IsExpired_WholeDaysAfterTheTimeStamp) {
  const int64_t now = 1700000000;
  const uint32_t day = 86400;
  const struct {
    uint32_t validDays;
    int64_t age;  // seconds the time stamp lies behind now
    bool expired;
  } cases[] = {
      {1, 0, false},
      {1, 1 * day, false},
      {1, 2 * day - 1, false},  // one day and not quite another
      {1, 2 * day, true},
      {7, 7 * day, false},
      {7, 8 * day, true},
      {0, day - 1, false},
      {0, day, true},
      {0, -1, false},  // a second ahead truncates to day 0
      {0, -10 * int64_t(day), false},
      {1, -400 * int64_t(day), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsExpired(c.validDays, uint32_t(now - c.age), now), c.expired) << c.validDays << " " << c.age;
  }
  // The time stamp is widened without sign: its top bit set is far in the future.
  EXPECT_FALSE(IsExpired(1, 0xF0000000u, now));
}

// A stamp ahead of the clock raises the score in proportion only within
// kStampLeadSeconds; one further ahead (a clock since set back) counts as
// now, so that it cannot outrank every entry for good.
TEST(CacheConfigTest, WorthScore_HitsPlusBase_AStampFarAheadCountsAsNow) {
  const uint32_t now = 1700000000;
  const struct {
    uint32_t hits, stamp, validDays, base;
    double score;
  } cases[] = {
      {5, now - 100, 1, 0, 5.0},
      {5, now - 100, 1, 3, 8.0},
      {5, now, 30, 2, 7.0},
      {5, now + kStampLeadSeconds, 1, 0, 5.0 * (86400 + kStampLeadSeconds) / 86400},
      {5, now + kStampLeadSeconds + 1, 1, 0, 5.0},
      {5, now + 86400, 1, 0, 5.0},
      {4, now + 400 * 86400u, 1, 2, 6.0},
      {5, now - 100, 0, 9, 0.0},  // no valid duration: no worth
      {0, now - 100, 1, 0, 0.0},
      {0xFFFFFFFFu, now - 100, 1, 1, 0.0},  // the sum wraps in 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(WorthScore(c.hits, c.stamp, c.validDays, c.base, now), c.score)
        << c.hits << " " << int64_t(c.stamp) - now << " " << c.validDays << " " << c.base;
  }
}

TEST(CacheConfigTest, TrimBudget_MaxSizeWrapsIn32Bits) {
  const struct {
    uint32_t maxSize, reserveRate;
    uint64_t budget;
  } cases[] = {
      {1, 50, 524288},   {1, 100, 1048576},
      {1, 0, 0},         {0, 100, 0},
      {3, 33, 1038090},  {2048, 100, 1u << 31},
      {4096, 100, 0},    {4097, 50, 524288},
      {1, 250, 2621440}, {4095, 1000, 42939187200ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimBudget(c.maxSize, c.reserveRate), c.budget) << c.maxSize << " " << c.reserveRate;
  }
}

}  // namespace
}  // namespace UQ
