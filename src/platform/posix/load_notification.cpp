// The shared library's load notification: the counterpart of DllMain's
// process attach. A constructor function runs after the library's static
// initialisers (the logger exists by then) and before dlopen returns.
// Compiled into the shared library only; a test program is no loaded module.
#include "platform/uqplatform.h"

namespace {

__attribute__((constructor)) void UQOnLibraryLoad() {
  UQ::Platform::OnLibraryLoaded(
      UQ::Platform::ModuleFromAddress(reinterpret_cast<const void*>(&UQOnLibraryLoad)));
}

}  // namespace
