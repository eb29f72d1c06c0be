// MultiByteToWide / WideToMultiByte for the UTF-8 and the ANSI code page.
//
// The ANSI code page is the system's (CP_ACP); unmappable characters become
// its default character, "?" in the ANSI code pages. The system's calls have
// the seam's conventions already (capacity 0 asks for the size, a result that
// does not fit gives 0); the arguments are checked first as on POSIX, so that
// both backends refuse the same calls.
#include "platform/uqplatform.h"
#include "platform/win32/win32_internal.h"

namespace UQ {
namespace Platform {

using namespace Win32;

namespace {

bool CheckArguments(uint32_t codePage, const void* source, int length, const void* destination,
                    int capacity) {
  if ((codePage != kCodePageAnsi && codePage != kCodePageUtf8) || source == nullptr || length == 0 ||
      length < -1 || capacity < 0 || (capacity > 0 && destination == nullptr)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  return true;
}

int Report(int result) {
  if (result == 0) {
    FailWithSystemError(::GetLastError());
  }
  return result;
}

}  // namespace

int MultiByteToWide(uint32_t codePage, const char* source, int length, char16_t* destination, int capacity) {
  if (!CheckArguments(codePage, source, length, destination, capacity)) return 0;
  if (codePage == kCodePageUtf8) return Report(Utf8ToWideUnits(source, length, Wide(destination), capacity));
  return Report(::MultiByteToWideChar(CP_ACP, 0, source, length, Wide(destination), capacity));
}

int WideToMultiByte(uint32_t codePage, const char16_t* source, int length, char* destination, int capacity) {
  if (!CheckArguments(codePage, source, length, destination, capacity)) return 0;
  if (codePage == kCodePageUtf8) return Report(WideToUtf8Units(Wide(source), length, destination, capacity));
  return Report(
      ::WideCharToMultiByte(CP_ACP, 0, Wide(source), length, destination, capacity, nullptr, nullptr));
}

}  // namespace Platform
}  // namespace UQ
