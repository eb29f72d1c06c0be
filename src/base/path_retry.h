// Internal to src/base: the long-path retry shared by the path helpers and
// the file stream.
#pragma once

#include <string>

#include "base/path.h"
#include "platform/status.h"

namespace UQ {

// Runs `call(path)`; when that fails and `path` is a drive path, runs it once
// more with the long-path form. `call` returns a Status; the result is the
// last call's. Throws only what `call` throws (GetLongPathForm does not).
template <typename Call>
Status WithLongPathRetry(const std::u16string& path, Call call) {
  const Status first = call(path);
  if (first.ok()) return first;
  const std::u16string longPath = GetLongPathForm(path);
  if (longPath.empty()) return first;
  return call(longPath);
}

}  // namespace UQ
