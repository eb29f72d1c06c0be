/*
 * Keeps one decoded file in a single heap block, header first, and serves its content from inside
 * that block. Load empties the object before it reads and fills the members only after success, so
 * a failed load leaves the empty state that the getters report as null, zero or an empty string.
 */
#include "base/uqdatafile.h"

#include "base/datafileio.h"
#include "base/path.h"

namespace UQ {

void UQDataFile::FreeBlock::operator()(uint8_t* block) const { DefaultDataFileIo().Free(block); }

UQDataFile::~UQDataFile() { Release(); }

void UQDataFile::Release() {
  file_.reset();
  contentLength_ = 0;
  version_ = 0;
  auxValue_ = 0;
}

Status UQDataFile::Load(const std::u16string& path) {
  Release();
  uint8_t* file = nullptr;
  int32_t fileSize = 0;
  DataFileInfo info;
  const Status status = ReadDecodedDataFile(DefaultDataFileIo(), path.c_str(), &file, &fileSize, &info);
  if (!status.ok()) return status;
  file_.reset(file);
  // The block still starts with the header: a 200-byte file leaves 200 - 80 = 120 content bytes.
  contentLength_ = static_cast<uint32_t>(fileSize) - kDataFileHeaderSize;
  version_ = info.version;
  auxValue_ = info.auxValue;
  return Status::Ok();
}

const char* UQDataFile::GetContentData() const {
  return file_ ? reinterpret_cast<const char*>(file_.get() + kDataFileHeaderSize) : nullptr;
}

std::string UQDataFile::GetContent() const {
  if (!file_ || contentLength_ == 0) return std::string();
  return std::string(GetContentData(), contentLength_);
}

bool NoDataFileAt(const std::u16string& path, const Status& loaded) {
  if (loaded.notFound()) return true;
  return loaded.code() == Status::Code::kFailed && loaded.osError() != 0 && DirectoryExists(path);
}

}  // namespace UQ
