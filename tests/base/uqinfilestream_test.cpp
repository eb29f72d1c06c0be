#include "base/uqinfilestream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32errors.h"
#include "support/sandbox.h"

namespace UQ {
namespace {

using Test::Sandbox;

// Owns one reference to a stream interface for the scope of a test.
template <typename T>
class Ref {
 public:
  explicit Ref(T* p = nullptr) : p_(p) {}
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_;
};

// The outcomes a stream's caller tells apart (a refused argument and a
// failed call are one).
enum class Outcome { kOk, kNoInterface, kFail };

Outcome OutcomeOf(const Status& status) {
  if (status.ok()) return Outcome::kOk;
  return Outcome::kFail;
}

// QueryInterface alone says "no such interface", with kNotFound.
Outcome QueryOutcomeOf(const Status& status) {
  return status.notFound() ? Outcome::kNoInterface : OutcomeOf(status);
}

// A stream opened for reading on `path`, with the caller's reference taken.
UQInFileStream* OpenStream(const std::u16string& path) {
  UQInFileStream* stream = new UQInFileStream();
  static_cast<IInStream*>(stream)->AddRef();
  // Some tests open a missing file on purpose and look at the stream after.
  stream->Open(path, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting).IgnoreError();
  return stream;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string ReadAll(IInStream* stream, uint32_t size) {
  std::string out(size, '\0');
  uint32_t done = 0;
  EXPECT_EQ(OutcomeOf(stream->Read(&out[0], size, &done)), Outcome::kOk);
  out.resize(done);
  return out;
}

class UQInFileStreamTest : public ::testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) {
    sandbox_.WriteFile(name, bytes);
    return sandbox_.WinPath(name);
  }
  Sandbox sandbox_;
};

TEST_F(UQInFileStreamTest, Read_LargerThanOnePiece_DeliversAllThenEndOfFile) {
  const std::string bytes = Pattern(UQInFileStream::kReadPiece * 2 + 12345);
  Ref<UQInFileStream> stream(OpenStream(Write("big.bin", bytes)));

  std::vector<char> buffer(bytes.size() + 100);
  uint32_t done = 0;
  EXPECT_EQ(OutcomeOf(stream->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &done)),
            Outcome::kOk);
  ASSERT_EQ(done, bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));

  done = 77;
  EXPECT_EQ(OutcomeOf(stream->Read(buffer.data(), 10, &done)), Outcome::kOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(OutcomeOf(stream->Read(buffer.data(), 10, nullptr)), Outcome::kOk);
}

TEST_F(UQInFileStreamTest, NotOpen_ReadAndSizeFail) {
  Ref<UQInFileStream> stream(new UQInFileStream());
  static_cast<IInStream*>(stream.get())->AddRef();
  const Status opened = stream->Open(sandbox_.WinPath("missing.bin"), Platform::kAccessRead,
                                     Platform::kShareRead, Platform::kOpenExisting);
  EXPECT_TRUE(opened.notFound());
  EXPECT_EQ(opened.osError(), Platform::kErrorFileNotFound);
  char buffer[4];
  uint32_t done = 99;
  const Status read = stream->Read(buffer, sizeof buffer, &done);
  EXPECT_EQ(OutcomeOf(read), Outcome::kFail);
  EXPECT_EQ(read.osError(), Platform::kErrorInvalidHandle);  // as a system read of no file reports it
  EXPECT_EQ(done, 0u);
  uint64_t size = 0;
  EXPECT_EQ(OutcomeOf(stream->GetSize(&size)), Outcome::kFail);
  IInStream* clone = stream.get();  // overwritten by the call
  EXPECT_EQ(OutcomeOf(stream->Clone(&clone)), Outcome::kFail);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(OutcomeOf(stream->Clone(nullptr)), Outcome::kFail);
}

TEST_F(UQInFileStreamTest, Seek_MovesFromEachOriginAndRefusesOthers) {
  Ref<UQInFileStream> stream(OpenStream(Write("s.bin", "0123456789")));
  struct Case {
    int64_t offset;
    uint32_t origin;
    uint64_t position;
  };
  const Case cases[] = {{4, kStreamSeekBegin, 4},
                        {2, kStreamSeekCurrent, 6},
                        {-3, kStreamSeekEnd, 7},
                        {-7, kStreamSeekCurrent, 0},
                        {12, kStreamSeekBegin, 12}};
  for (const Case& c : cases) {
    uint64_t position = 999;
    EXPECT_EQ(OutcomeOf(stream->Seek(c.offset, c.origin, &position)), Outcome::kOk)
        << c.offset << "/" << c.origin;
    EXPECT_EQ(position, c.position) << c.offset << "/" << c.origin;
  }
  EXPECT_EQ(OutcomeOf(stream->Seek(3, kStreamSeekBegin, nullptr)), Outcome::kOk);
  for (uint32_t origin : {3u, 4u, 0xFFFFFFFFu}) {
    uint64_t position = 999;
    EXPECT_EQ(OutcomeOf(stream->Seek(0, origin, &position)), Outcome::kFail) << origin;
    EXPECT_EQ(position, 999u);
  }
  EXPECT_EQ(ReadAll(stream.get(), 2), "34");  // position untouched by the refused seeks
  EXPECT_EQ(OutcomeOf(stream->Seek(-20, kStreamSeekBegin, nullptr)), Outcome::kFail);

  uint64_t size = 0;
  EXPECT_EQ(OutcomeOf(stream->GetSize(&size)), Outcome::kOk);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(OutcomeOf(stream->GetSize(nullptr)), Outcome::kFail);
}

TEST_F(UQInFileStreamTest, QueryInterface_GivesKnownInterfacesAndCountsReferences) {
  Ref<UQInFileStream> stream(OpenStream(Write("q.bin", "abc")));
  UQInFileStream* object = stream.get();
  struct Case {
    uint32_t id;
    void* expected;
  };
  const Case cases[] = {
      {0, static_cast<IInStream*>(object)},
      {1026, static_cast<IInStream*>(object)},
      {1028, static_cast<IStreamGetSize*>(object)},
      {1030, static_cast<ICloneStream*>(object)},
      {1031, static_cast<IStreamGetFileName*>(object)},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    ASSERT_EQ(QueryOutcomeOf(object->QueryInterface(c.id, &out)), Outcome::kOk) << c.id;
    EXPECT_EQ(out, c.expected) << c.id;
    static_cast<IUnknown*>(static_cast<IInStream*>(object))->Release();
  }
  for (uint32_t id : {1u, 1027u, 1029u, 1032u}) {
    int sentinel = 0;
    void* out = &sentinel;
    EXPECT_EQ(QueryOutcomeOf(object->QueryInterface(id, &out)), Outcome::kNoInterface) << id;
    EXPECT_EQ(out, &sentinel);
  }
  EXPECT_EQ(QueryOutcomeOf(object->QueryInterface(1026, nullptr)), Outcome::kFail);

  // One reference from OpenStream: a query adds one, through any interface.
  void* out = nullptr;
  ASSERT_EQ(QueryOutcomeOf(object->QueryInterface(1028, &out)), Outcome::kOk);
  EXPECT_EQ(static_cast<IStreamGetSize*>(out)->AddRef(), 3u);
  EXPECT_EQ(static_cast<IStreamGetSize*>(out)->Release(), 2u);
  EXPECT_EQ(static_cast<IStreamGetSize*>(out)->Release(), 1u);
}

TEST_F(UQInFileStreamTest, Clone_StartsAtPositionAndMovesIndependently) {
  const std::string bytes = Pattern(100);
  Ref<UQInFileStream> stream(OpenStream(Write("c.bin", bytes)));
  EXPECT_EQ(ReadAll(stream.get(), 10), bytes.substr(0, 10));

  IInStream* cloned = nullptr;
  ASSERT_EQ(OutcomeOf(stream->Clone(&cloned)), Outcome::kOk);
  Ref<IInStream> clone(cloned);
  ASSERT_NE(clone.get(), nullptr);
  EXPECT_NE(static_cast<void*>(clone.get()), static_cast<IInStream*>(stream.get()));
  EXPECT_EQ(ReadAll(clone.get(), 20), bytes.substr(10, 20));
  EXPECT_EQ(ReadAll(stream.get(), 5), bytes.substr(10, 5));

  void* named = nullptr;
  ASSERT_EQ(QueryOutcomeOf(clone->QueryInterface(IStreamGetFileName::kIid, &named)), Outcome::kOk);
  std::u16string name;
  EXPECT_EQ(OutcomeOf(static_cast<IStreamGetFileName*>(named)->GetFileName(&name)), Outcome::kOk);
  EXPECT_EQ(name, sandbox_.WinPath("c.bin"));
  EXPECT_EQ(static_cast<IStreamGetFileName*>(named)->Release(), 1u);  // the clone holds one
}

TEST_F(UQInFileStreamTest, GetFileName_ReportsOpenedPathOrFailsWhenNone) {
  const std::u16string path = Write("n.bin", "x");
  Ref<UQInFileStream> stream(OpenStream(path));
  std::u16string name;
  EXPECT_EQ(OutcomeOf(stream->GetFileName(&name)), Outcome::kOk);
  EXPECT_EQ(name, path);
  EXPECT_EQ(OutcomeOf(stream->GetFileName(nullptr)), Outcome::kFail);

  Ref<UQInFileStream> unopened(new UQInFileStream());
  static_cast<IInStream*>(unopened.get())->AddRef();
  name = u"stale";
  EXPECT_EQ(OutcomeOf(unopened->GetFileName(&name)), Outcome::kFail);
  EXPECT_EQ(name, u"");
}

class Counted : public UQRefCounted {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(UQRefCountedTest, LastReleaseDestroys) {
  int destroyed = 0;
  Counted* object = new Counted(&destroyed);
  EXPECT_EQ(object->AddRef(), 1);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace UQ
