#include "log/uqnamedmutex.h"

namespace UQ {

Status UQNamedMutex::Create(const std::u16string& name) {
  Close();
  alreadyExisted_ = false;
  bool existed = false;
  if (!mutex_.Create(name, &existed)) return Status::FromLastError(u"create the log lock");
  alreadyExisted_ = existed;
  return Status::Ok();
}

Status UQNamedMutex::Lock() {
  if (!mutex_.IsOpen()) return Status::Error(u"wait for the log lock", Platform::kErrorInvalidHandle);
  const Platform::NamedMutex::WaitResult result = mutex_.Wait();
  if (result == Platform::NamedMutex::WaitResult::kFailed)
    return Status::FromLastError(u"wait for the log lock");
  owned_ = true;
  return Status::Ok();
}

void UQNamedMutex::Unlock() {
  if (!mutex_.IsOpen()) return;
  owned_ = false;
  mutex_.Release();
}

void UQNamedMutex::Close() {
  owned_ = false;
  mutex_.Close();
}

}  // namespace UQ
