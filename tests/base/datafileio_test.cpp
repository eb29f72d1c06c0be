#include "base/datafileio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/datafile_producer.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Test::DataFileFields;
using Test::EncodeDataFile;
using Code = Status::Code;

// A table over the default one that can fail chosen operations, count the
// opens and change the file under a reader. Function pointers carry no
// state, so the switches are file-level.
struct IoFaults {
  int allocCalls = 0;
  int failAllocFrom = -1;  // the first failing Alloc call (0-based); -1: none
  bool failGetSize = false;
  bool failRead = false;
  int opens = 0;
  int readCalls = 0, sizeCalls = 0;
  int alterAtRead = -1;  // this Read call (0-based) delivers a changed first byte
  int growAtSize = -1;   // this GetSize call (0-based) tells one byte more
};
IoFaults g_faults;

DataFileIo FaultyIo() {
  g_faults = IoFaults();
  DataFileIo io = DefaultDataFileIo();
  io.Alloc = [](uint32_t n) -> void* {
    const int call = g_faults.allocCalls++;
    if (g_faults.failAllocFrom >= 0 && call >= g_faults.failAllocFrom) return nullptr;
    return DefaultDataFileIo().Alloc(n);
  };
  io.Open = [](const char16_t* path, int mode, DataFileHandle* handle) {
    ++g_faults.opens;
    return DefaultDataFileIo().Open(path, mode, handle);
  };
  io.GetSize = [](DataFileHandle h, int32_t* size) {
    const int call = g_faults.sizeCalls++;
    if (g_faults.failGetSize) {
      *size = 0;
      return Status::Error(u"learn the size (failed by the test)", 5);
    }
    const Status sized = DefaultDataFileIo().GetSize(h, size);
    if (call == g_faults.growAtSize) ++*size;
    return sized;
  };
  io.Read = [](DataFileHandle h, void* b, uint32_t n, uint32_t* done) {
    const int call = g_faults.readCalls++;
    if (g_faults.failRead) {
      *done = 0;
      return Status::Error(u"read (failed by the test)", 29);
    }
    const Status read = DefaultDataFileIo().Read(h, b, n, done);
    if (call == g_faults.alterAtRead && *done > 0) static_cast<uint8_t*>(b)[0] ^= 1;
    return read;
  };
  return io;
}

class DataFileStepsTest : public ::testing::Test {
 protected:
  // Writes a file and returns its library path.
  std::u16string Write(const std::string& bytes, const std::string& name = "d.data") {
    sandbox_.WriteFile(name, bytes);
    path_ = sandbox_.WinPath(name);
    return path_;
  }
  std::u16string WriteData(const DataFileFields& fields, const std::string& content) {
    return Write(EncodeDataFile(fields, content));
  }

  UQ::Test::Sandbox sandbox_;
  std::u16string path_;
  DataFileIo io_ = FaultyIo();
};

TEST_F(DataFileStepsTest, MissingTableEntry_EveryStepRefuses) {
  const std::u16string path = WriteData(DataFileFields(), "abc");
  void (*const clear[])(DataFileIo&) = {
      [](DataFileIo& io) { io.Zero = nullptr; },    [](DataFileIo& io) { io.Copy = nullptr; },
      [](DataFileIo& io) { io.Alloc = nullptr; },   [](DataFileIo& io) { io.Free = nullptr; },
      [](DataFileIo& io) { io.Open = nullptr; },    [](DataFileIo& io) { io.Close = nullptr; },
      [](DataFileIo& io) { io.GetSize = nullptr; }, [](DataFileIo& io) { io.Read = nullptr; },
      [](DataFileIo& io) { io.Write = nullptr; },
  };
  for (size_t entry = 0; entry < 9; ++entry) {
    SCOPED_TRACE(entry);
    DataFileIo io = DefaultDataFileIo();
    clear[entry](io);
    uint8_t header[80] = {};
    int32_t size = 0;
    uint8_t* block = nullptr;
    DataFileInfo info;
    uint8_t dst[8] = {};
    EXPECT_EQ(ReadDataFileHeader(io, path.c_str(), header, &size).code(), Code::kFailed);
    EXPECT_EQ(ReadWholeFile(io, path.c_str(), &block, &size).code(), Code::kFailed);
    EXPECT_EQ(DecodeDataContent(io, header, dst, 1, &block, &size).code(), Code::kFailed);
    EXPECT_EQ(DecodeDataFile(io, path.c_str(), &block, &size, &info).code(), Code::kFailed);
    EXPECT_EQ(DecodeDataFileInto(io, path.c_str(), dst, 8, &size, &info).code(), Code::kFailed);
    EXPECT_EQ(ReadDecodedDataFile(io, path.c_str(), &block, &size, &info).code(), Code::kFailed);
    EXPECT_EQ(block, nullptr);
  }
}

TEST_F(DataFileStepsTest, ReadDataFileHeader_ResultCodes) {
  const std::string valid = EncodeDataFile(DataFileFields(), "abc");
  struct Case {
    const char* name;
    std::string bytes;  // "" with missing: no file
    bool missing, failGetSize, failRead;
    Code rc;
    int32_t size;
  };
  const Case cases[] = {
      {"valid", valid, false, false, false, Code::kOk, 83},
      {"foreign header is not checked here", std::string(80, 'x'), false, false, false, Code::kOk, 80},
      {"missing", "", true, false, false, Code::kNotFound, 0},
      {"79 bytes", valid.substr(0, 79), false, false, false, Code::kCorruption, 0},
      {"empty", "", false, false, false, Code::kCorruption, 0},
      {"size unknown", valid, false, true, false, Code::kFailed, 0},
      {"read fails", valid, false, false, true, Code::kFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = c.missing ? sandbox_.WinPath("none.data") : Write(c.bytes);
    g_faults.failGetSize = c.failGetSize;
    g_faults.failRead = c.failRead;
    uint8_t header[80];
    std::memset(header, 0xEE, sizeof(header));
    int32_t size = -5;
    EXPECT_EQ(ReadDataFileHeader(io_, path.c_str(), header, &size).code(), c.rc);
    EXPECT_EQ(size, c.size);
    const std::string expected = c.rc == Code::kOk ? c.bytes.substr(0, 80) : std::string(80, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 80), expected);
  }
}

TEST_F(DataFileStepsTest, CheckDataFileHeader_AcceptsOnlyValidHeaders) {
  const std::string good = EncodeDataFile(DataFileFields(), "abc");
  EXPECT_EQ(CheckDataFileHeader(reinterpret_cast<const uint8_t*>(good.data())).code(), Code::kOk);
  EXPECT_EQ(CheckDataFileHeader(nullptr).code(), Code::kFailed);
  const std::string bad = EncodeDataFile(
      [] {
        DataFileFields s;
        s.method = 4;
        return s;
      }(),
      "abc");
  EXPECT_EQ(CheckDataFileHeader(reinterpret_cast<const uint8_t*>(bad.data())).code(), Code::kCorruption);
}

TEST_F(DataFileStepsTest, ReadWholeFile_ResultCodes) {
  const std::string valid = EncodeDataFile(DataFileFields(), "abc");
  struct Case {
    const char* name;
    std::string bytes;
    bool missing, failGetSize, failRead, failAlloc;
    Code rc;
  };
  const Case cases[] = {
      {"valid", valid, false, false, false, false, Code::kOk},
      {"empty file: no block", "", false, false, false, false, Code::kOk},
      {"missing", "", true, false, false, false, Code::kNotFound},
      {"size unknown", valid, false, true, false, false, Code::kFailed},
      {"no memory", valid, false, false, false, true, Code::kOutOfMemory},
      {"read fails", valid, false, false, true, false, Code::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = c.missing ? sandbox_.WinPath("none.data") : Write(c.bytes);
    g_faults = IoFaults();
    g_faults.failGetSize = c.failGetSize;
    g_faults.failRead = c.failRead;
    g_faults.failAllocFrom = c.failAlloc ? 0 : -1;
    uint8_t* bytes = nullptr;
    int32_t size = -5;
    EXPECT_EQ(ReadWholeFile(io_, path.c_str(), &bytes, &size).code(), c.rc);
    const std::string got = bytes != nullptr ? std::string(reinterpret_cast<char*>(bytes), size) : "";
    EXPECT_EQ(got, c.rc == Code::kOk ? c.bytes : "");
    EXPECT_EQ(size, int32_t(got.size()));
    io_.Free(bytes);
  }
  uint8_t held = 0;
  uint8_t* notEmpty = &held;
  int32_t size = 0;
  EXPECT_EQ(ReadWholeFile(io_, Write(valid).c_str(), &notEmpty, &size).code(), Code::kFailed);
}

TEST_F(DataFileStepsTest, DecodeDataContent_ResultCodes) {
  const std::string file = EncodeDataFile(DataFileFields(), "abc");
  const uint8_t* header = reinterpret_cast<const uint8_t*>(file.data());
  const uint8_t* stored = header + 80;
  uint8_t* decoded = nullptr;
  int32_t length = -5;

  ASSERT_EQ(DecodeDataContent(io_, header, stored, 3, &decoded, &length).code(), Code::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), "abc");
  EXPECT_EQ(DecodeDataContent(io_, header, stored, 3, &decoded, &length).code(),
            Code::kFailed);  // not empty
  io_.Free(decoded);
  decoded = nullptr;

  EXPECT_EQ(DecodeDataContent(io_, header, stored, 0, &decoded, &length).code(), Code::kFailed);
  EXPECT_EQ(DecodeDataContent(io_, header, nullptr, 3, &decoded, &length).code(), Code::kFailed);

  std::string method4 = file;
  method4[44] = 4;
  length = -5;
  EXPECT_EQ(
      DecodeDataContent(io_, reinterpret_cast<const uint8_t*>(method4.data()), stored, 3, &decoded, &length)
          .code(),
      Code::kCorruption);
  EXPECT_EQ(length, 0);
  g_faults.failAllocFrom = 0;
  length = -5;
  EXPECT_EQ(DecodeDataContent(io_, header, stored, 3, &decoded, &length).code(), Code::kOutOfMemory);
  EXPECT_EQ(decoded, nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(DataFileStepsTest, DecodeDataFile_ResultCodesAndPassedOnFields) {
  DataFileFields fields;
  fields.version = 0x1122334455667788ULL;
  fields.auxValue = 7;
  fields.field20 = 0xABCD;
  struct Case {
    const char* name;
    std::string bytes;
    bool missing;
    int failAllocFrom;
    Code rc;
  };
  const std::string valid = EncodeDataFile(fields, "hello");
  std::string wrongTotal = valid;
  wrongTotal[24] = 84;
  const Case cases[] = {
      {"valid", valid, false, -1, Code::kOk},
      {"missing", "", true, -1, Code::kNotFound},
      {"short", valid.substr(0, 50), false, -1, Code::kCorruption},
      {"total size differs", wrongTotal, false, -1, Code::kCorruption},
      {"bad magic", "X" + valid.substr(1), false, -1, Code::kCorruption},
      {"header only", EncodeDataFile(fields, ""), false, -1, Code::kCorruption},
      {"no memory for the file", valid, false, 0, Code::kOutOfMemory},
      {"no memory for the content", valid, false, 1, Code::kOutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = c.missing ? sandbox_.WinPath("none.data") : Write(c.bytes);
    g_faults = IoFaults();
    g_faults.failAllocFrom = c.failAllocFrom;
    uint8_t* decoded = nullptr;
    int32_t length = -5;
    DataFileInfo info;
    info.version = 99;
    EXPECT_EQ(DecodeDataFile(io_, path.c_str(), &decoded, &length, &info).code(), c.rc);
    EXPECT_EQ(g_faults.opens, 1);  // the header and the whole file through one handle
    if (c.rc == Code::kOk) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), "hello");
      EXPECT_EQ(info.version, fields.version);
      EXPECT_EQ(info.auxValue, 7u);
      EXPECT_EQ(info.field20, 0xABCDu);
    } else {
      EXPECT_EQ(decoded, nullptr);
      EXPECT_EQ(length, 0);
      EXPECT_EQ(info.version, 0u);
    }
    io_.Free(decoded);
  }
}

// The loader's step: one open whatever happens, the header's rules before
// any block is taken, and a file that changed between its two reads refused.
TEST_F(DataFileStepsTest, ReadDecodedDataFile_OneOpen_ResultCodes) {
  DataFileFields fields;
  fields.version = 0x1122334455667788ULL;
  fields.auxValue = 7;
  fields.method = 3;
  const std::string valid = EncodeDataFile(fields, "hello");
  DataFileFields bothZero = fields;
  bothZero.contentLength = 0;
  bothZero.storedLength = 0;
  struct Case {
    const char* name;
    std::string bytes;
    bool missing = false;
    IoFaults faults;
    Code rc;
    int allocs = 0;  // Alloc calls made
  };
  auto with = [](void (*set)(IoFaults&)) {
    IoFaults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"valid", valid, false, IoFaults(), Code::kOk, 1},
      {"missing", "", true, IoFaults(), Code::kNotFound},
      {"short", valid.substr(0, 50), false, IoFaults(), Code::kCorruption},
      {"bad magic", "X" + valid.substr(1), false, IoFaults(), Code::kCorruption},
      {"header only", EncodeDataFile(fields, ""), false, IoFaults(), Code::kCorruption},
      {"both length fields 0", EncodeDataFile(bothZero, "hello"), false, IoFaults(), Code::kCorruption},
      {"size unknown", valid, false, with([](IoFaults& f) { f.failGetSize = true; }), Code::kFailed},
      {"read fails", valid, false, with([](IoFaults& f) { f.failRead = true; }), Code::kFailed},
      {"no memory", valid, false, with([](IoFaults& f) { f.failAllocFrom = 0; }), Code::kOutOfMemory, 1},
      {"header changed while read", valid, false, with([](IoFaults& f) { f.alterAtRead = 1; }),
       Code::kCorruption, 1},
      {"size changed while read", valid, false, with([](IoFaults& f) { f.growAtSize = 1; }),
       Code::kCorruption, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = c.missing ? sandbox_.WinPath("none.data") : Write(c.bytes);
    g_faults = c.faults;
    uint8_t* block = nullptr;
    int32_t size = -5;
    DataFileInfo info;
    info.version = 99;
    EXPECT_EQ(ReadDecodedDataFile(io_, path.c_str(), &block, &size, &info).code(), c.rc);
    EXPECT_EQ(g_faults.opens, 1);
    EXPECT_EQ(g_faults.allocCalls, c.allocs);
    if (c.rc == Code::kOk) {
      ASSERT_EQ(size, int32_t(valid.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 80), valid.substr(0, 80));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 80, 5), "hello");
      EXPECT_EQ(info.version, fields.version);
      EXPECT_EQ(info.auxValue, 7u);
    } else {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(size, 0);
      EXPECT_EQ(info.version, 0u);
    }
    io_.Free(block);
  }
  uint8_t held = 0;
  uint8_t* notEmpty = &held;
  int32_t size = 0;
  DataFileInfo info;
  EXPECT_EQ(ReadDecodedDataFile(io_, Write(valid).c_str(), &notEmpty, &size, &info).code(), Code::kFailed);
}

TEST_F(DataFileStepsTest, DecodeDataFileInto_ChecksCapacity) {
  const std::u16string path = WriteData(DataFileFields(), "hello");
  DataFileInfo info;
  std::string dst(8, '#');
  uint8_t* out = reinterpret_cast<uint8_t*>(&dst[0]);
  int32_t needed = -5;

  EXPECT_EQ(DecodeDataFileInto(io_, path.c_str(), out, -1, &needed, &info).code(), Code::kFailed);
  EXPECT_EQ(DecodeDataFileInto(io_, path.c_str(), out, 4, &needed, &info).code(), Code::kFailed);
  EXPECT_EQ(needed, 5);
  EXPECT_EQ(dst, "########");
  EXPECT_EQ(DecodeDataFileInto(io_, path.c_str(), out, 5, &needed, &info).code(), Code::kOk);
  EXPECT_EQ(needed, 5);
  EXPECT_EQ(dst, "hello###");
  EXPECT_EQ(DecodeDataFileInto(io_, sandbox_.WinPath("none.data").c_str(), out, 8, &needed, &info).code(),
            Code::kNotFound);
  EXPECT_EQ(needed, 0);
}

TEST_F(DataFileStepsTest, DefaultTable_EntriesBehaveAsDocumented) {
  const DataFileIo io = DefaultDataFileIo();
  EXPECT_EQ(io.reserved[0] | io.reserved[1] | io.reserved[2], 0u);
  EXPECT_EQ(io.Alloc(0), nullptr);

  char dst[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(io.Copy(dst, 2, "xyz", 3).code(), Code::kFailed);
  EXPECT_EQ(std::string(dst, 4), std::string("\0\0cd", 4));
  EXPECT_EQ(io.Copy(dst, 4, nullptr, 3).code(), Code::kFailed);
  EXPECT_EQ(io.Copy(dst, 4, "xyz", 3).code(), Code::kOk);
  EXPECT_EQ(std::string(dst, 4), "xyzd");
  io.Zero(dst, 2);
  EXPECT_EQ(std::string(dst, 4), std::string("\0\0zd", 4));

  const std::u16string path = sandbox_.WinPath("rw.data");
  DataFileHandle none = &none;
  const Status missing = io.Open(path.c_str(), 0, &none);
  EXPECT_EQ(missing.code(), Code::kNotFound);  // the open's own verdict, with the system's error
  EXPECT_EQ(missing.osError(), 2u);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(io.Open(path.c_str(), 2, &none).code(), Code::kFailed);  // unknown mode
  EXPECT_EQ(io.Open(nullptr, 0, &none).code(), Code::kFailed);
  EXPECT_EQ(io.Open(path.c_str(), 0, nullptr).code(), Code::kFailed);
  sandbox_.MakeDir("folder.data");
  const Status folder = io.Open(sandbox_.WinPath("folder.data").c_str(), 0, &none);
  EXPECT_EQ(folder.code(), Code::kFailed);  // a folder is refused as the system refuses it
  EXPECT_NE(folder.osError(), 0u);
  EXPECT_EQ(none, nullptr);

  DataFileHandle w = nullptr;
  ASSERT_TRUE(io.Open(path.c_str(), 1, &w).ok());
  ASSERT_NE(w, nullptr);
  uint32_t done = 9;
  EXPECT_TRUE(io.Write(w, "0123456789", 10, &done).ok());
  EXPECT_EQ(done, 10u);
  io.Close(w);

  DataFileHandle r = nullptr;
  ASSERT_TRUE(io.Open(path.c_str(), 0, &r).ok());
  ASSERT_NE(r, nullptr);
  int32_t size = -5;
  EXPECT_TRUE(io.GetSize(r, &size).ok());
  EXPECT_EQ(size, 10);
  EXPECT_EQ(io.GetSize(r, nullptr).code(), Code::kFailed);
  EXPECT_EQ(io.GetSize(nullptr, &size).code(), Code::kFailed);
  char buf[16] = {};
  EXPECT_TRUE(io.Read(r, buf, 0, &done).ok());
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(io.Read(r, buf, 4, nullptr).code(), Code::kFailed);
  EXPECT_TRUE(io.Read(r, buf, 4, &done).ok());  // from the start, after GetSize moved to the end
  EXPECT_EQ(std::string(buf, done), "0123");
  const Status shortRead = io.Read(r, buf, 11, &done);  // fewer bytes than asked
  EXPECT_EQ(shortRead.code(), Code::kFailed);
  EXPECT_EQ(shortRead.osError(), 0u);  // no call failed: the file ended first
  EXPECT_EQ(done, 10u);
  io.Close(r);
  io.Close(nullptr);
  io.Free(nullptr);
}

// ---- Transforms ---------------------------------------------------------------

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

TEST(DataTransformTest, StoredBytes_DecodePerMethod) {
  struct Case {
    uint32_t method;
    uint8_t key;
    std::vector<uint8_t> stored, decoded;
  };
  const Case cases[] = {
      {0, 0x5A, Bytes({0x00, 0xFF, 0x5A, 0x0F}), Bytes({0xFF, 0x00, 0xA5, 0xF0})},
      {0, 0x00, Bytes({0x00, 0xFF, 0x5A, 0x0F}), Bytes({0xFF, 0x00, 0xA5, 0xF0})},  // key ignored
      {1, 0x00, Bytes({0x00, 0xFF, 0x5A, 0x0F}), Bytes({0x00, 0xFF, 0x5A, 0x0F})},  // zero key: unchanged
      {1, 0x5A, Bytes({0x00, 0xFF, 0x5A, 0x0F}), Bytes({0x5A, 0xA5, 0x00, 0x55})},
      {2, 0x5A, Bytes({0x00, 0xFF, 0x5A, 0x0F}), Bytes({0x00, 0xA5, 0x00, 0x55})},  // zero and key give 0
      {2, 0x00, Bytes({0x00, 0xFF, 0x5A, 0x0F}), Bytes({0x00, 0xFF, 0x5A, 0x0F})},
      {3, 0x5A, Bytes({0x00, 0xFF, 0x5A, 0x0F}), Bytes({0x00, 0xA5, 0x5A, 0x55})},  // zero and key kept
      {3, 0x80, Bytes({0x80, 0x7F, 0xFF, 0x00, 0x01}), Bytes({0x80, 0xFF, 0x7F, 0x00, 0x81})},
      {3, 0xFF, Bytes({0xFF, 0x00, 0xFE, 0x01}), Bytes({0xFF, 0x00, 0x01, 0xFE})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " key " << int(c.key));
    std::vector<uint8_t> out(c.stored.size());
    ASSERT_TRUE(ApplyDataTransform(c.method, c.key, c.stored.data(), out.data(), uint32_t(out.size())).ok());
    EXPECT_EQ(out, c.decoded);
  }
  uint8_t b = 7;
  EXPECT_EQ(ApplyDataTransform(4, 0, &b, &b, 1).code(), Code::kCorruption);
  EXPECT_EQ(b, 7);  // an unknown method changes nothing
}

uint8_t ModelDecode(uint32_t method, uint8_t k, uint8_t s) {
  switch (method) {
    case 0:
      return uint8_t(~s);
    case 1:
      return uint8_t(s ^ k);
    case 2:
      return s == 0 ? 0 : uint8_t(s ^ k);
    default:
      return (s == 0 || s == k) ? s : uint8_t(s ^ k);
  }
}

// The word-wide decoding against the byte-wise rule, for every key, with data
// rich in zero bytes, key bytes and their neighbours, at odd offsets and lengths.
TEST(DataTransformTest, WordDecoding_MatchesByteRuleForEveryKey) {
  std::mt19937 rng(4);
  std::vector<uint8_t> stored(203), out(203);
  for (uint32_t method = 0; method <= 3; ++method) {
    for (int key = 0; key < 256; ++key) {
      const uint8_t k = uint8_t(key);
      const uint8_t pool[] = {0, k, uint8_t(k ^ 1), uint8_t(k - 1), uint8_t(k + 1), 0x80, 0x7F, 0xFF, 0x01};
      for (auto& s : stored) s = (rng() & 1) ? pool[rng() % sizeof(pool)] : uint8_t(rng());
      const size_t offset = key % 8, n = stored.size() - offset - key % 5;
      ASSERT_TRUE(
          ApplyDataTransform(method, k, stored.data() + offset, out.data() + offset, uint32_t(n)).ok());
      for (size_t i = offset; i < offset + n; ++i) {
        ASSERT_EQ(out[i], ModelDecode(method, k, stored[i]))
            << "method " << method << " key " << key << " byte " << i << " stored " << int(stored[i]);
      }
    }
  }
}

}  // namespace
}  // namespace UQ
