// Shared by both backends: what may name an entry inside a held folder.
#pragma once

#include <string>

namespace UQ {
namespace Platform {

// One path component: not empty, not "." or "..", and without a separator,
// a drive or stream colon or a zero unit, so that it cannot lead out of the
// folder it is opened in.
inline bool IsSingleComponent(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string(u"\\/:\0", 4)) == std::u16string::npos;
}

}  // namespace Platform
}  // namespace UQ
