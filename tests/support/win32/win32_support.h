// Small Win32 helpers shared by the Windows halves of the fixtures. Text is
// UTF-8 in std::string and UTF-16 in std::wstring.
#pragma once

#include <windows.h>

#include <string>

namespace UQ {
namespace Test {

std::wstring WideOf(const std::string& utf8);
// The system's form of a fixture path ("/" or "\" separated, UTF-8): "\"
// separators, and the long-path prefix on a full path, so that trees deeper
// than MAX_PATH work too.
std::wstring SystemPath(std::string path);
std::string Utf8Of(const std::wstring& wide);
// GetModuleFileNameW of `module` (null: the program); empty on failure.
std::wstring ModulePath(HMODULE module);
// A name in the temporary folder that no other process or call got: <temp>\<prefix><pid>-<n>.
std::wstring UniqueTempName(const wchar_t* prefix);

}  // namespace Test
}  // namespace UQ
