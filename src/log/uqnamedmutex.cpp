#include "log/uqnamedmutex.h"

namespace UQ {

Status UQNamedMutex::Create(const std::u16string& name) {
  Close();
  alreadyExisted_ = false;
  bool existed = false;
  const Status created = mutex_.Create(name, &existed);
  if (!created.ok()) return created.WithStep(u"create the log lock");
  alreadyExisted_ = existed;
  return Status::Ok();
}

Status UQNamedMutex::Lock() {
  if (!mutex_.IsOpen()) return Status::Error(u"wait for the log lock", Platform::kErrorInvalidHandle);
  Platform::NamedMutex::WaitResult result;
  const Status waited = mutex_.Wait(&result);
  if (!waited.ok()) return waited.WithStep(u"wait for the log lock");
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
