#include "cache/cachefile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/bytecodec.h"
#include "base/path.h"
#include "base/uqhashcalc.h"
#include "cache/cachefile_codec.h"
#include "cache/cachefile_source.h"
#include "cache/cachefilecheck.h"
#include "cache/cachetable.h"
#include "platform/platform.h"
#include "platform/win32errors.h"

namespace UQ {
namespace {

constexpr uint8_t kWhiteMagic[4] = {'w', 'c', 'v', 'a'};
constexpr uint8_t kBlackMagic[4] = {'b', 'c', 'v', 'a'};

using namespace CacheBody;

// Bytes read per call when a body is read: small enough that a chunk is
// still in the processor's cache when its CRC is computed right after.
constexpr uint32_t kReadChunkBytes = 256 * 1024;

// The OUTPUT of the table's serialization: buffers the body into the open
// file and keeps its length and CRC, refusing to grow past the body limit.
// The CRC runs over each buffer just before it is written, while its bytes
// are still in the processor's cache.
class BodyFileWriter {
 public:
  explicit BodyFileWriter(Platform::File* file) : file_(file) {}
  BodyFileWriter(const BodyFileWriter&) = delete;
  BodyFileWriter& operator=(const BodyFileWriter&) = delete;

  // Room for the next `n` bytes of the body, n at most the buffer's size, to
  // be filled before the next call; null once the writer failed or when the
  // body would pass its limit.
  uint8_t* Reserve(size_t n) {
    if (failed_ || n > sizeof(buffer_) || n > kMaxCacheBodyLength - length_) {
      failed_ = true;
      return nullptr;
    }
    if (n > sizeof(buffer_) - used_ && !Drain()) return nullptr;
    uint8_t* at = buffer_ + used_;
    used_ += n;
    length_ += uint32_t(n);
    return at;
  }
  // The serialization's own small writes (the table's metadata).
  size_t Write(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t left = n; left > 0;) {
      const size_t take = std::min(left, sizeof(buffer_));
      uint8_t* at = Reserve(take);
      if (at == nullptr) return 0;
      std::memcpy(at, p, take);
      p += take;
      left -= take;
    }
    return n;
  }
  // Writes out what is buffered; true when every byte reached the file.
  bool Finish() { return Drain(); }
  uint32_t length() const { return length_; }
  // The platform's error of the failed file write; 0 when the body failed
  // for another reason (too long, a refused entry).
  uint32_t osError() const { return osError_; }
  uint32_t crc() {
    crc_.Final();
    return crc_.Value();
  }

 private:
  bool Drain() {
    if (failed_) return false;
    crc_.Update(buffer_, uint32_t(used_));
    uint32_t done = 0;
    if (used_ > 0) {
      const Status written = file_->Write(buffer_, uint32_t(used_), &done);
      if (!written.ok()) {
        failed_ = true;
        osError_ = written.osError();
      }
    }
    used_ = 0;
    return !failed_;
  }

  Platform::File* file_;  // not owned
  // Large writes, yet small enough to stay in the processor's cache for the CRC.
  uint8_t buffer_[256 * 1024];
  size_t used_ = 0;
  uint32_t length_ = 0;
  uint32_t osError_ = 0;
  bool failed_ = false;
  UQHashCalcCrc32 crc_;
};

// Serializer of one group of buckets: per bucket the key, then the entry,
// encoded straight into the writer's buffer, its stamp as of `now`. A zero
// key must never reach a file.
template <typename Entry>
struct GroupWriter {
  uint32_t now;  // low 32 bits of the clock
  bool operator()(BodyFileWriter* out, const std::pair<const Md5Key, Entry>* items, size_t count) const {
    constexpr size_t kStride = kKeyBytes + EntryCodec<Entry>::kSize;
    if (count == 0) return true;
    uint8_t* p = out->Reserve(count * kStride);
    if (p == nullptr) return false;
    for (size_t i = 0; i < count; ++i, p += kStride) {
      if (items[i].first.IsZero()) return false;
      std::memcpy(p, items[i].first.bytes, kKeyBytes);
      EntryCodec<Entry>::Encode(items[i].second, now, p + kKeyBytes);
    }
    return true;
  }
};

// Reads up to `n` bytes, fewer only at the end of the file: `*done` says
// how many. The read's failure when one failed.
Status ReadUpTo(Platform::File* file, uint8_t* out, uint32_t n, uint32_t* done) {
  *done = 0;
  while (*done < n) {
    uint32_t got = 0;
    const Status read = file->Read(out + *done, n - *done, &got);
    if (!read.ok()) return read;
    if (got > n - *done) return Status::Error(u"read more than asked");
    if (got == 0) break;
    *done += got;
  }
  return Status::Ok();
}

// Reads the next `n` bytes of a body from `file`, all of them: a file that
// ends first fails as an unreadable one does ("body cannot be read", with
// the platform's error when a read failed).
Status ReadBodyBytes(Platform::File* file, uint8_t* out, uint32_t n) {
  uint32_t done = 0;
  const Status read = ReadUpTo(file, out, n, &done);
  if (!read.ok()) return read.WithStep(u"body cannot be read");
  if (done != n) return Status::Corruption(u"body cannot be read");
  return Status::Ok();
}

// Reads the `length` bytes of a body into `out`, each chunk followed at once
// by its CRC. The CRC-32 of the bytes, or the failure.
Status ReadBodyWithCrc(Platform::File* file, uint8_t* out, uint32_t length, uint32_t* crc) {
  UQHashCalcCrc32 calc;
  for (uint32_t at = 0; at < length;) {
    const uint32_t chunk = std::min(kReadChunkBytes, length - at);
    const Status read = ReadBodyBytes(file, out + at, chunk);
    if (!read.ok()) return read;
    calc.Update(out + at, chunk);
    at += chunk;
  }
  calc.Final();
  *crc = calc.Value();
  return Status::Ok();
}

// Where a cache file is opened: the name `name` in a held folder, or the
// path `name` when `folder` is null.
struct CacheFilePlace {
  const HeldCacheFolder* folder;
  const std::u16string& name;
};

Status OpenAt(const CacheFilePlace& at, Platform::File* file, uint32_t access, uint32_t share,
              uint32_t creation, uint32_t options) {
  if (at.folder != nullptr)
    return file->OpenIn(at.folder->folder(), at.name, access, share, creation, options);
  return file->Open(at.name, access, share, creation, options);
}

// Opens a cache file for reading as the load needs it: no final link is
// followed, and nothing but a regular file is opened (a FIFO would block the
// load with the cache lock held). `deletable` asks for the right to delete
// the file through the handle as well. Where that right is refused (an
// access list that grants the account reading only, another process that
// holds the file without sharing it), the file is opened for reading only,
// so that it still loads; `*canDelete` then tells the caller that it must
// not try to delete it.
Status OpenCacheFileForReading(const CacheFilePlace& at, bool deletable, Platform::File* file,
                               bool* canDelete) {
  constexpr uint32_t kOptions = Platform::kOpenSafe;
  *canDelete = false;
  if (deletable) {
    const Status opened = OpenAt(at, file, Platform::kAccessRead | Platform::kAccessDelete,
                                 Platform::kShareRead, Platform::kOpenExisting, kOptions);
    if (opened.ok()) {
      *canDelete = true;
      return opened;
    }
    const uint32_t refused = opened.osError();
    if (refused != Platform::kErrorSharingViolation && refused != Platform::kErrorAccessDenied) return opened;
  }
  return OpenAt(at, file, Platform::kAccessRead, Platform::kShareRead, Platform::kOpenExisting, kOptions);
}

Status CheckOpenCacheFileHeader(Platform::File* file, CacheFileHeader* header);

// Opens the cache file at `at` and reads and checks its header: magic,
// version, body length, and a file long enough for the body. `file` is then
// positioned at the body. A folder that could not be held fails the open as
// it failed itself; `file` is open only when the open succeeded.
Status OpenCacheFile(const CacheFilePlace& at, bool deletable, Platform::File* file, CacheFileHeader* header,
                     bool* canDelete) {
  *canDelete = false;
  if (at.name.empty()) return Status::Error(u"cannot be opened");
  if (at.folder != nullptr && !at.folder->held()) return at.folder->FailureAs(u"cannot be opened");
  const Status opened = OpenCacheFileForReading(at, deletable, file, canDelete);
  if (!opened.ok()) return opened.WithStep(u"cannot be opened");
  return CheckOpenCacheFileHeader(file, header);
}

// Reads and checks the header of the open cache file `file` from where it
// stands (its start): magic, version, body length, and a file long enough
// for the body. `file` is then positioned at the body.
Status CheckOpenCacheFileHeader(Platform::File* file, CacheFileHeader* header) {
  // The whole header in one read; its first 8 bytes are judged before its
  // length is.
  uint8_t raw[kCacheFileHeaderSize];
  uint32_t got = 0;
  const Status read = ReadUpTo(file, raw, sizeof(raw), &got);
  if (!read.ok()) return read.WithStep(CacheFileCheck::StepOf(CacheFileCheckId::kHeaderCutShort));
  const CacheFileCheck headerCheck = CheckCacheFileHeader(raw, got);
  if (!headerCheck.passed()) return headerCheck.ToStatus();
  *header = DecodeCacheFileHeader(raw);
  // A file shorter than its header claims would fail the reads of its body;
  // it is refused before any memory is taken for them.
  uint64_t size = 0;
  const Status sized = file->GetSize(&size);
  if (!sized.ok()) return sized.WithStep(CacheFileCheck::StepOf(CacheFileCheckId::kFileSize));
  return CheckCacheFileSize(*header, size).ToStatus();
}

Status ReadCacheFileChecked(const std::u16string& path, CacheFileHeader* header, CacheFileBody* body) {
  Platform::File file;
  CacheFileHeader read;
  bool canDelete = false;
  const Status opened = OpenCacheFile(CacheFilePlace{nullptr, path}, false, &file, &read, &canDelete);
  if (!opened.ok()) return opened;
  const Status held = body->Allocate(read.bodyLength);
  if (!held.ok()) return held;
  uint32_t crc = 0;
  const Status status = ReadBodyWithCrc(&file, body->data(), read.bodyLength, &crc);
  if (!status.ok()) return status;
  const CacheFileCheck crcCheck = CheckCacheBodyCrc(read, crc);
  if (!crcCheck.passed()) return crcCheck.ToStatus();
  *header = read;
  return Status::Ok();
}

// A body read from its file as it is consumed, a chunk at a time into one
// buffer that stays in the processor's cache; the CRC runs over each chunk
// right after it is read.
class FileSource final : public Source {
 public:
  FileSource(Platform::File* file, uint32_t length) : file_(file), unread_(length) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // False when there is no memory for the buffer.
  bool Allocate() {
    buffer_.reset(new (std::nothrow) uint8_t[kCapacity]);
    return buffer_ != nullptr;
  }

  const uint8_t* Peek(size_t n) override {
    if (n <= available_) return buffer_.get() + start_;
    if (n > kCapacity || !status_.ok()) return nullptr;
    std::memmove(buffer_.get(), buffer_.get() + start_, available_);
    start_ = 0;
    while (available_ < n) {
      if (unread_ == 0) return nullptr;  // the body ends first
      if (!ReadChunk(buffer_.get() + available_,
                     uint32_t(std::min<size_t>(kCapacity - available_, unread_)))) {
        return nullptr;
      }
    }
    return buffer_.get();
  }
  void Consume(size_t n) override {
    start_ += n;
    available_ -= n;
  }

  // Reads what is left of the body, for its CRC. The failure of a read, if
  // one failed.
  Status Drain() {
    while (status_.ok() && unread_ > 0) {
      available_ = 0;
      start_ = 0;
      ReadChunk(buffer_.get(), uint32_t(std::min<size_t>(kCapacity, unread_)));
    }
    return status_;
  }
  // The CRC-32 of the whole body, once Drain succeeded.
  uint32_t crc() {
    crc_.Final();
    return crc_.Value();
  }

 private:
  static constexpr size_t kCapacity = kReadChunkBytes;

  bool ReadChunk(uint8_t* out, uint32_t n) {
    status_ = ReadBodyBytes(file_, out, n);
    if (status_.ok()) {
      crc_.Update(out, n);
      available_ += n;
      unread_ -= n;
    }
    return status_.ok();
  }

  Platform::File* file_;  // not owned
  std::unique_ptr<uint8_t[]> buffer_;
  size_t start_ = 0;      // the first byte not consumed
  size_t available_ = 0;  // bytes read and not consumed
  uint32_t unread_;       // body bytes not read yet
  Status status_;
  UQHashCalcCrc32 crc_;
};

// Builds `table` anew from the body `source` reads, when the file is of the
// table's kind (`kindCheck` passed), then reads what is left of the body for
// its CRC; as LoadInto from there on.
template <typename Table>
Status BuildFromBody(FileSource* source, const CacheFileHeader& read, const CacheFileCheck& kindCheck,
                     Table* table, std::optional<CacheFileHeader>* header) {
  std::unique_ptr<Table> fresh;
  Status built = kindCheck.ToStatus();
  if (kindCheck.passed()) {
    try {
      fresh.reset(new Table);
      built = CacheBody::BuildTable(source, read.bodyLength, fresh.get());
    } catch (const std::bad_alloc&) {
      built = Status::OutOfMemory(u"hold its table");
    }
  }
  // What the body is decides only once its CRC is known: a torn or damaged
  // file is kept, whatever its bytes look like.
  const Status drained = source->Drain();
  if (!drained.ok()) return drained;
  const CacheFileCheck crcCheck = CheckCacheBodyCrc(read, source->crc());
  if (!crcCheck.passed()) return crcCheck.ToStatus();
  *header = read;
  if (built.ok()) table->swap(*fresh);  // what the table held before goes with `fresh`
  return built;
}

// Reads the body of `file`, whose header `read` passed its check, into
// `table`; as LoadInto from there on.
template <typename Table>
Status LoadBody(Platform::File* file, const CacheFileHeader& read, CacheFileKind kind, Table* table,
                std::optional<CacheFileHeader>* header) {
  // The body is read a chunk at a time as the table is built from it, on
  // the calling thread; a body of the other kind only for its CRC.
  FileSource source(file, read.bodyLength);
  if (!source.Allocate()) return Status::OutOfMemory(u"hold the read buffer");
  return BuildFromBody(&source, read, CheckCacheFileKind(read, kind), table, header);
}

template <typename Table>
Status LoadInto(const CacheFilePlace& at, CacheFileKind kind, Table* table,
                std::optional<CacheFileHeader>* header, Platform::File* keepOpen, bool* deletable) {
  header->reset();
  Platform::File local;
  Platform::File& file = keepOpen != nullptr ? *keepOpen : local;
  CacheFileHeader read;
  bool canDelete = false;
  const Status opened = OpenCacheFile(at, keepOpen != nullptr, &file, &read, &canDelete);
  if (deletable != nullptr) *deletable = canDelete;
  if (!opened.ok()) return opened;
  return LoadBody(&file, read, kind, table, header);
}

// LoadInto for a file open already: read from its start.
template <typename Table>
Status LoadOpenInto(Platform::File* file, CacheFileKind kind, Table* table,
                    std::optional<CacheFileHeader>* header) {
  header->reset();
  if (!file->IsOpen()) return Status::Error(u"cannot be opened", Platform::kErrorInvalidHandle);
  const Status sought = file->Seek(0, Platform::kSeekBegin, nullptr);
  if (!sought.ok()) return sought.WithStep(CacheFileCheck::StepOf(CacheFileCheckId::kHeaderCutShort));
  CacheFileHeader read;
  const Status checked = CheckOpenCacheFileHeader(file, &read);
  if (!checked.ok()) return checked;
  return LoadBody(file, read, kind, table, header);
}

// LoadInto, with an allocation failure outside the table (the platform's
// path conversion) reported as out of memory.
template <typename Table>
Status LoadGuarded(const CacheFilePlace& at, CacheFileKind kind, Table* table,
                   std::optional<CacheFileHeader>* header, Platform::File* keepOpen, bool* deletable) {
  try {
    return LoadInto(at, kind, table, header, keepOpen, deletable);
  } catch (const std::bad_alloc&) {
    header->reset();
    return Status::OutOfMemory(u"open the file");
  }
}

// Writes header and body into `file`, which is open and empty; `*written`
// receives the header as the file now holds it. Throws std::bad_alloc when
// there is no memory for the writer.
template <typename Table, typename Entry>
Status WriteContent(Platform::File* file, Table& table, CacheFileHeader header, CacheFileKind kind,
                    CacheFileHeader* written) {
  std::memcpy(header.magic, CacheFileMagic(kind), 4);
  header.version = 0;
  header.bodyLength = 0;
  header.bodyCrc = 0;
  uint8_t raw[kCacheFileHeaderSize];
  EncodeCacheFileHeader(header, raw);
  uint32_t done = 0;
  const Status wroteHeader = file->Write(raw, sizeof(raw), &done);
  if (!wroteHeader.ok()) return wroteHeader.WithStep(u"write the header");

  std::unique_ptr<BodyFileWriter> writer(new BodyFileWriter(file));
  table.PrepareToWrite();  // nothing to do when the caller made it ready
  const GroupWriter<Entry> writeGroup{uint32_t(Platform::CurrentTimeSeconds())};
  if (!table.SerializeByGroup(writeGroup, writer.get()) || !writer->Finish()) {
    return Status::Error(u"write the body", writer->osError());
  }
  if (writer->length() == 0) return Status::Error(u"write the body (nothing written)");

  header.bodyLength = writer->length();
  header.bodyCrc = writer->crc();
  EncodeCacheFileHeader(header, raw);
  const Status sought = file->Seek(0, Platform::kSeekBegin, nullptr);
  if (!sought.ok()) return sought.WithStep(u"seek to the header");
  const Status wroteFinal = file->Write(raw, sizeof(raw), &done);
  if (!wroteFinal.ok()) return wroteFinal.WithStep(u"write the final header");
  const Status flushed = file->Flush();
  if (!flushed.ok()) return flushed.WithStep(u"flush the temporary file");
  *written = DecodeCacheFileHeader(raw);
  return Status::Ok();
}

// Creates `tmp` in `folder` anew and exclusively, not through a final link,
// so that no link or second name planted there is written through. A file
// found at that name is the leftover of a save that never finished: it is
// deleted (a link loses only itself, a folder stays and fails the create)
// and the create is tried once more. That is safe only because saves of one
// cache file never overlap (the caller serialises them across processes):
// otherwise the file found could be another process's save in progress.
Status CreateTemporaryFile(const Platform::Folder& folder, const std::u16string& tmp, Platform::File* file) {
  constexpr uint32_t kAccess = Platform::kAccessWrite;
  constexpr uint32_t kCreation = Platform::kCreateNew;
  const Status created = file->OpenIn(folder, tmp, kAccess, 0, kCreation, Platform::kOpenNoFollow);
  if (created.ok()) return created;
  const uint32_t error = created.osError();
  if (error != Platform::kErrorFileExists && error != Platform::kErrorAlreadyExists) {
    return Status::Error(u"create the temporary file", error);
  }
  folder.RemoveFileNamed(tmp).IgnoreError();  // when it stays, the create below says why
  return file->OpenIn(folder, tmp, kAccess, 0, kCreation, Platform::kOpenNoFollow)
      .WithStep(u"create the temporary file");
}

// Replaces `to` by `from` in `folder` in one step (a read-only file too). A
// folder at `to` is refused and left alone, asked first so that the refusal
// says what is in the way; the replace refuses one that appears after it.
Status ReplaceInFolder(const Platform::Folder& folder, const std::u16string& from, const std::u16string& to) {
  uint32_t attributes = 0;
  if (folder.QueryAttributesOf(to, &attributes).ok() &&
      (attributes & Platform::kFileAttributeDirectory) != 0) {
    return Status::Error(u"replace the file (a folder has its name)");
  }
  return folder.ReplaceAtomically(from, to).WithStep(u"replace the file");
}

template <typename Table, typename Entry>
Status WriteTableFile(Table& table, const HeldCacheFolder& folder, const std::u16string& name,
                      const CacheFileHeader& header, CacheFileKind kind, Status* folderSync,
                      std::optional<CacheFileStamp>* written) {
  if (folderSync != nullptr) *folderSync = Status::Ok();
  if (written != nullptr) written->reset();
  if (name.empty()) return Status::Error(u"find the cache folder");
  // A folder that could not be held fails the create in it.
  if (!folder.held()) return folder.FailureAs(u"create the temporary file");
  std::u16string tmp;
  Status status;
  bool created = false;
  std::optional<CacheFileStamp> stamp;
  try {
    tmp = name + u"Tmp";
    Platform::File file;
    status = CreateTemporaryFile(folder.folder(), tmp, &file);
    created = status.ok();
    CacheFileHeader content{};
    if (status.ok()) status = WriteContent<Table, Entry>(&file, table, header, kind, &content);
    // The new file's identity, from the handle it was written through: the
    // rename below keeps it. Unknown when the system cannot tell it.
    Platform::FileIdentity identity;
    if (status.ok() && written != nullptr && file.GetIdentity(&identity).ok())
      stamp = CacheFileStamp{identity, content};
  } catch (const std::bad_alloc&) {
    status = Status::OutOfMemory(u"write the temporary file");
  }
  if (!created) return status;
  // The temporary file is closed here. Until the replace, `name` is
  // untouched; the replace swaps it for the new file in one step, a read-only
  // one too, and a folder in its place is refused and left alone.
  if (status.ok()) status = ReplaceInFolder(folder.folder(), tmp, name);
  if (!status.ok()) {
    // The temporary file this save created is still there. One that cannot
    // be deleted is a leftover the next save deletes; the outcome is the
    // write's or the replace's.
    folder.folder().RemoveFileNamed(tmp).IgnoreError();
    return status;
  }
  if (written != nullptr) *written = stamp;
  // `name` holds the new file from here on, and nothing is moved or deleted
  // again: the temporary name is free, and a file there now is another
  // save's. A sync that fails does not undo the replace, which other
  // processes see already; the file may only come back older after a crash
  // of the system. The caller learns it apart from the outcome.
  const Status synced = folder.folder().Sync();
  if (!synced.ok() && folderSync != nullptr) *folderSync = synced.WithStep(u"sync the cache folder");
  return Status::Ok();
}

// WriteTableFile for a path: in its folder, held for the write.
template <typename Table, typename Entry>
Status WriteTableFileAt(Table& table, const std::u16string& path, const CacheFileHeader& header,
                        CacheFileKind kind, Status* folderSync) {
  if (folderSync != nullptr) *folderSync = Status::Ok();
  if (path.empty()) return Status::Error(u"find the cache folder");
  try {
    const HeldCacheFolder folder(GetFolderName(path));
    return WriteTableFile<Table, Entry>(table, folder, GetFileName(path), header, kind, folderSync, nullptr);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory(u"write the temporary file");
  }
}

}  // namespace

const uint8_t* CacheFileMagic(CacheFileKind kind) {
  return kind == CacheFileKind::kWhite ? kWhiteMagic : kBlackMagic;
}

void EncodeCacheFileHeader(const CacheFileHeader& header, uint8_t out[kCacheFileHeaderSize]) {
  std::memcpy(out, header.magic, 4);
  PutU32(out + 4, header.version);
  PutU32(out + 8, header.bodyLength);
  PutU32(out + 12, header.bodyCrc);
  PutU32(out + 16, header.hotVersion);
  PutU32(out + 20, header.changeVersion);
  PutU32(out + 24, header.reserved);
}

CacheFileHeader DecodeCacheFileHeader(const uint8_t in[kCacheFileHeaderSize]) {
  CacheFileHeader header;
  std::memcpy(header.magic, in, 4);
  header.version = GetU32(in + 4);
  header.bodyLength = GetU32(in + 8);
  header.bodyCrc = GetU32(in + 12);
  header.hotVersion = GetU32(in + 16);
  header.changeVersion = GetU32(in + 20);
  header.reserved = GetU32(in + 24);
  return header;
}

Status CacheFileBody::Allocate(uint32_t length) {
  bytes_.reset(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);  // left uninitialised
  length_ = bytes_ ? length : 0;
  return bytes_ != nullptr ? Status::Ok() : Status::OutOfMemory(u"hold the body");
}

bool CacheFileKindOf(const CacheFileHeader& header, CacheFileKind* kind) {
  if (std::memcmp(header.magic, kWhiteMagic, 4) == 0) {
    *kind = CacheFileKind::kWhite;
  } else if (std::memcmp(header.magic, kBlackMagic, 4) == 0) {
    *kind = CacheFileKind::kBlack;
  } else {
    return false;
  }
  return true;
}

CacheFileCheck CheckCacheFileHeader(const uint8_t* raw, size_t got) {
  using Id = CacheFileCheckId;
  if (got < 8) return CacheFileCheck::Failed(Id::kHeaderCutShort, got, kCacheFileHeaderSize);
  if (std::memcmp(raw, kWhiteMagic, 4) != 0 && std::memcmp(raw, kBlackMagic, 4) != 0) {
    return CacheFileCheck::Failed(Id::kMagic, GetU32(raw));
  }
  const uint32_t version = GetU32(raw + 4);
  if (version != 0) return CacheFileCheck::Failed(Id::kFormatVersion, version, 0);
  if (got < kCacheFileHeaderSize) {
    return CacheFileCheck::Failed(Id::kHeaderIncomplete, got, kCacheFileHeaderSize);
  }
  const uint32_t bodyLength = GetU32(raw + 8);
  if (bodyLength == 0 || bodyLength > kMaxCacheBodyLength) {
    CacheFileCheck check = CacheFileCheck::Failed(Id::kBodyLength, bodyLength, kMaxCacheBodyLength);
    check.lowest = 1;
    return check;
  }
  return CacheFileCheck();
}

CacheFileCheck CheckCacheFileSize(const CacheFileHeader& header, uint64_t fileSize) {
  // In unsigned arithmetic, as the header was read whole: a file that shrank
  // below it since fails the reads of its body instead.
  const uint64_t held = fileSize - kCacheFileHeaderSize;
  if (held < header.bodyLength)
    return CacheFileCheck::Failed(CacheFileCheckId::kFileSize, held, header.bodyLength);
  return CacheFileCheck();
}

CacheFileCheck CheckCacheBodyCrc(const CacheFileHeader& header, uint32_t crc) {
  if (crc != header.bodyCrc) return CacheFileCheck::Failed(CacheFileCheckId::kBodyCrc, crc, header.bodyCrc);
  return CacheFileCheck();
}

CacheFileCheck CheckCacheFileKind(const CacheFileHeader& header, CacheFileKind kind) {
  CacheFileKind found = kind;
  const bool named = CacheFileKindOf(header, &found);
  if (named && found == kind) return CacheFileCheck();
  return CacheFileCheck::Failed(CacheFileCheckId::kKind, named ? uint64_t(found) : kNoCacheFileKind,
                                uint64_t(kind));
}

CacheFileCheck CheckCacheFileBytes(const uint8_t* bytes, size_t size, CacheFileInMemory* file) {
  uint8_t raw[kCacheFileHeaderSize] = {};
  const size_t got = std::min<size_t>(size, kCacheFileHeaderSize);
  if (got > 0) std::memcpy(raw, bytes, got);
  file->header = DecodeCacheFileHeader(raw);
  file->body = nullptr;
  file->bodyLength = 0;
  const CacheFileCheck headerCheck = CheckCacheFileHeader(raw, got);
  if (!headerCheck.passed()) return headerCheck;
  const CacheFileCheck sizeCheck = CheckCacheFileSize(file->header, size);
  if (!sizeCheck.passed()) return sizeCheck;
  file->body = bytes + kCacheFileHeaderSize;
  file->bodyLength = file->header.bodyLength;
  // The check over the body's bytes as ReadCacheFile's, which runs a chunk at
  // a time; CRC-32 comes out the same either way.
  const CacheFileCheck crcCheck =
      CheckCacheBodyCrc(file->header, UQHashCalcCrc32::Compute(file->body, file->bodyLength));
  if (!crcCheck.passed()) return crcCheck;
  file->kind = std::memcmp(raw, kWhiteMagic, 4) == 0 ? CacheFileKind::kWhite : CacheFileKind::kBlack;
  return CacheFileCheck();
}

Status ReadCacheFile(const std::u16string& path, CacheFileHeader* header, CacheFileBody* body) {
  try {
    return ReadCacheFileChecked(path, header, body);
  } catch (const std::bad_alloc&) {  // the platform's path conversion
    return Status::OutOfMemory(u"open the file");
  }
}

Status LoadCacheFileInto(const std::u16string& path, UQAvCacheImpl::WhiteTable* table,
                         std::optional<CacheFileHeader>* header, Platform::File* keepOpen, bool* deletable) {
  return LoadGuarded(CacheFilePlace{nullptr, path}, CacheFileKind::kWhite, table, header, keepOpen,
                     deletable);
}

Status LoadCacheFileInto(const std::u16string& path, UQAvCacheImpl::BlackTable* table,
                         std::optional<CacheFileHeader>* header, Platform::File* keepOpen, bool* deletable) {
  return LoadGuarded(CacheFilePlace{nullptr, path}, CacheFileKind::kBlack, table, header, keepOpen,
                     deletable);
}

Status LoadCacheFileInto(const HeldCacheFolder& folder, const std::u16string& name,
                         UQAvCacheImpl::WhiteTable* table, std::optional<CacheFileHeader>* header,
                         Platform::File* keepOpen, bool* deletable) {
  return LoadGuarded(CacheFilePlace{&folder, name}, CacheFileKind::kWhite, table, header, keepOpen,
                     deletable);
}

Status LoadCacheFileInto(const HeldCacheFolder& folder, const std::u16string& name,
                         UQAvCacheImpl::BlackTable* table, std::optional<CacheFileHeader>* header,
                         Platform::File* keepOpen, bool* deletable) {
  return LoadGuarded(CacheFilePlace{&folder, name}, CacheFileKind::kBlack, table, header, keepOpen,
                     deletable);
}

Status LoadOpenCacheFileInto(Platform::File* file, UQAvCacheImpl::WhiteTable* table,
                             std::optional<CacheFileHeader>* header) {
  return LoadOpenInto(file, CacheFileKind::kWhite, table, header);
}

Status LoadOpenCacheFileInto(Platform::File* file, UQAvCacheImpl::BlackTable* table,
                             std::optional<CacheFileHeader>* header) {
  return LoadOpenInto(file, CacheFileKind::kBlack, table, header);
}

Status WriteCacheFile(UQAvCacheImpl::WhiteTable& table, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync) {
  return WriteTableFileAt<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(table, path, header,
                                                                      CacheFileKind::kWhite, folderSync);
}

Status WriteCacheFile(UQAvCacheImpl::BlackTable& table, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync) {
  return WriteTableFileAt<UQAvCacheImpl::BlackTable, BlackCacheEntry>(table, path, header,
                                                                      CacheFileKind::kBlack, folderSync);
}

Status WriteCacheFile(CacheFileSelection<WhiteCacheEntry>& selection, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync) {
  return WriteTableFileAt<CacheFileSelection<WhiteCacheEntry>, WhiteCacheEntry>(
      selection, path, header, CacheFileKind::kWhite, folderSync);
}

Status WriteCacheFile(CacheFileSelection<BlackCacheEntry>& selection, const std::u16string& path,
                      const CacheFileHeader& header, Status* folderSync) {
  return WriteTableFileAt<CacheFileSelection<BlackCacheEntry>, BlackCacheEntry>(
      selection, path, header, CacheFileKind::kBlack, folderSync);
}

Status WriteCacheFile(UQAvCacheImpl::WhiteTable& table, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written) {
  return WriteTableFile<UQAvCacheImpl::WhiteTable, WhiteCacheEntry>(
      table, folder, name, header, CacheFileKind::kWhite, folderSync, written);
}

Status WriteCacheFile(UQAvCacheImpl::BlackTable& table, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written) {
  return WriteTableFile<UQAvCacheImpl::BlackTable, BlackCacheEntry>(
      table, folder, name, header, CacheFileKind::kBlack, folderSync, written);
}

Status WriteCacheFile(CacheFileSelection<WhiteCacheEntry>& selection, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written) {
  return WriteTableFile<CacheFileSelection<WhiteCacheEntry>, WhiteCacheEntry>(
      selection, folder, name, header, CacheFileKind::kWhite, folderSync, written);
}

Status WriteCacheFile(CacheFileSelection<BlackCacheEntry>& selection, const HeldCacheFolder& folder,
                      const std::u16string& name, const CacheFileHeader& header, Status* folderSync,
                      std::optional<CacheFileStamp>* written) {
  return WriteTableFile<CacheFileSelection<BlackCacheEntry>, BlackCacheEntry>(
      selection, folder, name, header, CacheFileKind::kBlack, folderSync, written);
}

}  // namespace UQ
