#include "base/uqdatafile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/faultinjection.h"
#include "support/datafile_producer.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

namespace FaultInjection = Platform::FaultInjection;
using Platform::FaultPoint;
using Test::DataFileFields;
using Test::EncodeDataFile;

// Every byte value once, zero and the default key 0x5A included.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

DataFileFields With(const std::function<void(DataFileFields&)>& change) {
  DataFileFields fields;
  change(fields);
  return fields;
}

class UQDataFileTest : public ::testing::Test {
 protected:
  void TearDown() override { FaultInjection::Reset(); }

  // Writes the file and loads it into `file_`.
  Status LoadFile(const std::string& bytes) {
    sandbox_.WriteFile("d.data", bytes);
    return file_.Load(sandbox_.WinPath("d.data"));
  }
  Status Load(const DataFileFields& fields, const std::string& content) {
    return LoadFile(EncodeDataFile(fields, content));
  }

  void ExpectEmpty() {
    EXPECT_EQ(file_.GetContentData(), nullptr);
    EXPECT_EQ(file_.GetContent(), "");
    EXPECT_EQ(file_.GetContentLength(), 0u);
    EXPECT_EQ(file_.GetVersion(), 0u);
    EXPECT_EQ(file_.GetAuxValue(), 0u);
  }

  UQ::Test::Sandbox sandbox_;
  UQDataFile file_;
};

TEST_F(UQDataFileTest, Load_HeaderCases) {
  const std::string content = "<config>\0x</config>";
  const int32_t n = static_cast<int32_t>(content.size());
  const int32_t fileSize = 80 + n;
  struct Case {
    const char* name;
    DataFileFields fields;
    bool loads;
  };
  const Case cases[] = {
      {"Vexo magic", With([](DataFileFields&) {}), true},
      {"HLKB magic", With([](DataFileFields& s) { s.magic = "HLKB"; }), true},
      {"foreign magic", With([](DataFileFields& s) { s.magic = "VEXO"; }), false},
      {"near magic", With([](DataFileFields& s) { s.magic = "HLKA"; }), false},
      {"header size 79", With([](DataFileFields& s) { s.headerSize = 79; }), false},
      {"header size 81", With([](DataFileFields& s) { s.headerSize = 81; }), false},
      {"content offset 81", With([](DataFileFields& s) { s.contentOffset = 81; }), false},
      {"content offset 0", With([](DataFileFields& s) { s.contentOffset = 0; }), false},
      {"total size +1", With([&](DataFileFields& s) { s.totalSize = fileSize + 1; }), false},
      {"total size -1", With([&](DataFileFields& s) { s.totalSize = fileSize - 1; }), false},
      {"total size negative", With([](DataFileFields& s) { s.totalSize = -5; }), false},
      {"method 3", With([](DataFileFields& s) { s.method = 3; }), true},
      {"method 4", With([](DataFileFields& s) { s.method = 4; }), false},
      {"stored length negative", With([](DataFileFields& s) { s.storedLength = -2; }), false},
      {"content length negative", With([](DataFileFields& s) { s.contentLength = -2; }), false},
      {"content length 0, stored > 0", With([](DataFileFields& s) { s.contentLength = 0; }), true},
      {"both lengths 0", With([](DataFileFields& s) { s.contentLength = 0, s.storedLength = 0; }), false},
      {"stored length differs, content length set", With([](DataFileFields& s) { s.storedLength = 3; }), true},
      {"content length smaller", With([](DataFileFields& s) { s.contentLength = 1; }), true},
      {"content length larger", With([&](DataFileFields& s) { s.contentLength = n + 100; }), true},
      {"content length hostile", With([](DataFileFields& s) { s.contentLength = 0x7FFFFFFF; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFileFields fields = c.fields;
    fields.version = 0x0102030405060708ULL;
    fields.auxValue = 77;
    ASSERT_EQ(Load(fields, content).ok(), c.loads);
    if (c.loads) {
      EXPECT_EQ(file_.GetContent(), content);
      EXPECT_EQ(std::string(file_.GetContentData(), file_.GetContentLength()), content);
      EXPECT_EQ(file_.GetContentLength(), uint32_t(n));
      EXPECT_EQ(file_.GetVersion(), 0x0102030405060708ULL);
      EXPECT_EQ(file_.GetAuxValue(), 77u);
    } else {
      ExpectEmpty();
    }
  }
}

TEST_F(UQDataFileTest, Load_ShortOrHeaderOnlyOrMissingFile_Refused) {
  const std::string valid = EncodeDataFile(DataFileFields(), "content");
  // A damaged file and a missing one are told apart.
  for (size_t size : {size_t(0), size_t(1), size_t(79)}) {
    EXPECT_EQ(LoadFile(valid.substr(0, size)).code(), Status::Code::kCorruption) << size;
  }
  // Header only: no content to decode, whatever the length fields claim.
  EXPECT_EQ(Load(DataFileFields(), "").code(), Status::Code::kCorruption);
  EXPECT_EQ(Load(With([](DataFileFields& s) { s.contentLength = 10, s.storedLength = 10; }), "").code(),
            Status::Code::kCorruption);
  EXPECT_EQ(file_.Load(sandbox_.WinPath("missing.data")).code(), Status::Code::kNotFound);
  ExpectEmpty();
}

TEST_F(UQDataFileTest, Load_EveryMethod_RoundTripsProducerContent) {
  struct Case {
    uint32_t method;
    uint8_t key;
  };
  const Case cases[] = {{0, 0x5A}, {0, 0x00}, {1, 0x5A}, {1, 0x00}, {1, 0xFF},
                        {2, 0x5A}, {2, 0x00}, {3, 0x5A}, {3, 0x00}, {3, 0x80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " key " << int(c.key));
    std::string content = AllBytes() + AllBytes().substr(3, 50);
    if (c.method == 2 && c.key != 0) {  // a byte equal to the key cannot be stored under method 2
      for (char& ch : content) {
        if (static_cast<uint8_t>(ch) == c.key) ch = 'x';
      }
    }
    ASSERT_TRUE(Load(With([&](DataFileFields& s) { s.method = c.method, s.key = c.key; }), content).ok());
    EXPECT_EQ(file_.GetContent(), content);
  }
}

TEST_F(UQDataFileTest, Load_FailureAfterSuccess_LeavesObjectEmpty) {
  ASSERT_TRUE(Load(With([](DataFileFields& s) { s.version = 9; }), "abc").ok());
  EXPECT_EQ(file_.GetVersion(), 9u);
  EXPECT_FALSE(Load(With([](DataFileFields& s) { s.method = 4; }), "abc").ok());
  ExpectEmpty();
}

// One open per load whatever the length fields make of the content (they
// used to cost a decoding run or a second buffer), and no look-up of the
// path beside it: a missing file is told by the open itself.
TEST_F(UQDataFileTest, Load_OpensTheFileOnce_AndLooksUpNothingElse) {
  const std::string content = "<config>\0x</config>";
  const DataFileFields headers[] = {
      DataFileFields(),
      With([](DataFileFields& s) { s.contentLength = 0; }),
      With([](DataFileFields& s) { s.contentLength = 1; }),
      With([](DataFileFields& s) { s.contentLength = 0x7FFFFFFF; }),
  };
  for (const DataFileFields& fields : headers) {
    SCOPED_TRACE(fields.contentLength);
    sandbox_.WriteFile("d.data", EncodeDataFile(fields, content));
    FaultInjection::Reset();
    ASSERT_TRUE(file_.Load(sandbox_.WinPath("d.data")).ok());
    EXPECT_EQ(file_.GetContent(), content);
    EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kOpenForRead), 1);
    EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kQueryAttributes), 0);
  }
  FaultInjection::Reset();
  EXPECT_TRUE(file_.Load(sandbox_.WinPath("missing.data")).notFound());
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kOpenForRead), 1);
  EXPECT_EQ(FaultInjection::CallCount(FaultPoint::kQueryAttributes), 0);
}

// What a failed load means to a caller for which a missing file is no fault:
// only a missing file and a folder at the name are no file; a file that is
// there but cannot be opened or read is one that was not read.
TEST_F(UQDataFileTest, NoDataFileAt_OnlyForAMissingFileOrAFolder) {
  sandbox_.MakeDir("folder.data");
  sandbox_.WriteFile("short.data", "short");
  sandbox_.WriteFile("unopened.data", EncodeDataFile(DataFileFields(), "abc"));
  FaultInjection::Arm(FaultPoint::kOpenForRead, 0, -1, u"unopened.data");
  const struct {
    const char* name;
    Status::Code code;
    bool noFile;
  } cases[] = {
      {"missing.data", Status::Code::kNotFound, true},
      {"folder.data", Status::Code::kFailed, true},  // the system refuses to open a folder as a file
      {"short.data", Status::Code::kCorruption, false},
      {"unopened.data", Status::Code::kFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = sandbox_.WinPath(c.name);
    const Status loaded = file_.Load(path);
    EXPECT_EQ(loaded.code(), c.code);
    EXPECT_EQ(NoDataFileAt(path, loaded), c.noFile);
    ExpectEmpty();
  }
  EXPECT_FALSE(NoDataFileAt(sandbox_.WinPath("folder.data"), Status::Ok()));
}

TEST(UQDataFileFreshTest, FreshObject_IsEmpty) {
  UQDataFile file;
  EXPECT_EQ(file.GetContentData(), nullptr);
  EXPECT_EQ(file.GetContent(), "");
  EXPECT_EQ(file.GetVersion(), 0u);
}

}  // namespace
}  // namespace UQ
