// The folders the library works in: its own folder and data folder, the
// user's application-data folder, and environment expansion.
#include <new>
#include <vector>

#include "base/path.h"
#include "platform/platform.h"

namespace UQ {
namespace {

// Longest application-data path the shell lookup may return.
constexpr size_t kShellPathCapacity = 1040;
// Buffer for the "APPDATA" variable, terminator included: longer values are
// not taken.
constexpr size_t kAppDataVariableCapacity = 519;
// Longest module file name, terminator included: the longest path the
// system has (the "\\?\" limit), so that a library installed deep down still
// finds its data folder.
constexpr uint32_t kModuleNameCapacity = 32768;

}  // namespace

std::u16string GetModuleFolder() {
  try {
    // The module that holds this very function is the library itself.
    Platform::ModuleHandle module = nullptr;
    if (!Platform::ModuleFromAddress(reinterpret_cast<const void*>(&GetModuleFolder), &module).ok()) {
      return std::u16string();
    }
    std::u16string path;
    if (!Platform::ModuleFileName(module, kModuleNameCapacity, &path).ok()) return std::u16string();
    const size_t last = path.rfind(u'\\');
    if (last == std::u16string::npos) return std::u16string();
    path.erase(last + 1);
    return path;
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
}

std::u16string GetDataFilePath(const std::u16string& name) {
  try {
    std::u16string moved;
    if (Platform::DataFolderOverride(&moved).ok()) return JoinPath(moved, name);
  } catch (const std::bad_alloc&) {
    return std::u16string();
  }
  // Without the library's folder there is no data folder: joining an empty
  // folder would give a path relative to whatever folder the host runs in.
  const std::u16string moduleFolder = GetModuleFolder();
  if (moduleFolder.empty()) return std::u16string();
  return JoinPath(JoinPath(moduleFolder, u"Data"), name);
}

Status GetAppDataFolder(std::u16string* out) {
  out->clear();
  try {
    std::u16string shell;
    if (Platform::ShellAppDataFolder(&shell).ok() && !shell.empty() && shell.size() < kShellPathCapacity) {
      *out = shell;
      return Status::Ok();
    }
    std::u16string variable;
    if (Platform::EnvironmentVariable(u"APPDATA", &variable).ok() &&
        variable.size() < kAppDataVariableCapacity) {
      *out = variable;
    }
    if (out->empty()) return Status::NotFound(u"find the application-data folder");
    return Status::Ok();
  } catch (const std::bad_alloc&) {
    out->clear();
    return Status::OutOfMemory(u"find the application-data folder");
  }
}

namespace {

std::u16string Expand(const std::u16string& text, Platform::ExpandedValue form) {
  try {
    if (text.find(u'%') == std::u16string::npos) return text;
    uint32_t needed = 0;
    if (!Platform::ExpandEnvironmentText(text.c_str(), nullptr, 0, &needed, form).ok() || needed == 0 ||
        size_t(needed) >= std::vector<char16_t>().max_size()) {
      return text;
    }
    std::vector<char16_t> buffer(static_cast<size_t>(needed) + 1, u'\0');
    uint32_t written = 0;
    if (!Platform::ExpandEnvironmentText(text.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()),
                                         &written, form)
             .ok() ||
        written == 0 || written > needed) {
      return text;
    }
    return std::u16string(buffer.data());
  } catch (const std::bad_alloc&) {
    return std::u16string();  // out of memory: even a copy of `text` may fail
  }
}

}  // namespace

std::u16string ExpandEnvironment(const std::u16string& text) {
  return Expand(text, Platform::ExpandedValue::kAsWritten);
}

std::u16string ExpandEnvironmentInPath(const std::u16string& text) {
  return Expand(text, Platform::ExpandedValue::kAsPath);
}

}  // namespace UQ
