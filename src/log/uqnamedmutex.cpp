#include "log/uqnamedmutex.h"

namespace UQ {

bool UQNamedMutex::Create(const std::u16string& name) {
  Close();
  alreadyExisted_ = false;
  bool existed = false;
  if (!mutex_.Create(name, &existed).ok()) return false;
  alreadyExisted_ = existed;
  return true;
}

bool UQNamedMutex::Lock() {
  if (!mutex_.IsOpen()) return false;
  if (!mutex_.Wait(nullptr).ok()) return false;
  owned_ = true;
  return true;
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
