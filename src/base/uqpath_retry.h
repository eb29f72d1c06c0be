// Internal to src/base: the long-path retry shared by the path helpers and
// the file stream.
#pragma once

#include <string>

#include "base/uqpath.h"

namespace UQ {

// Runs `call(path)`; when that fails and `path` is a drive path, runs it once
// more with the long-path form. `call` returns true on success. Throws only
// what `call` throws (GetLongPathForm does not).
template <typename Call>
bool WithLongPathRetry(const std::u16string& path, Call call) {
  if (call(path)) return true;
  const std::u16string longPath = GetLongPathForm(path);
  return !longPath.empty() && call(longPath);
}

}  // namespace UQ
