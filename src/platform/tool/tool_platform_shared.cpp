// The parts of the tool's seam that both backends share.
#include "platform/tool/tool_platform.h"

namespace avcache {
namespace os {

const char* KindText(Kind kind) {
  switch (kind) {
    case Kind::kMissing:
      return "missing";
    case Kind::kFolder:
      return "a folder";
    case Kind::kFile:
      return "a regular file";
    case Kind::kFifo:
      return "a FIFO";
    case Kind::kCharDevice:
      return "a character device";
    case Kind::kBlockDevice:
      return "a block device";
    case Kind::kSocket:
      return "a socket";
    case Kind::kDanglingLink:
      return "a dangling link";
    // kOther, like a value outside the enumeration, takes the text after the switch.
    case Kind::kOther:
      break;
  }
  return "an unknown kind";
}

// `i` stays one above the tested index, so the unsigned count can end at 0. In "dir/a.txt" the
// separator at 3 is met with i = 4, giving "a.txt"; a trailing separator gives an empty name.
std::string FileNameOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

}  // namespace os
}  // namespace avcache
